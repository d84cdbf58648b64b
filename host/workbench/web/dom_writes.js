// Writing an element's text again, even the same text, replaces its text node
// and costs the next frame a style and layout pass; a state touches dozens of
// them, and while playing that comes every frame. These write only changes.
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

export function setTitle(element, title) {
  if (element.title !== title) element.title = title;
}
