// Typing that the host has not seen yet, kept across the host's own rewrites
// of the same field.

// Lengths of the common start and end of a and b, not overlapping.
function commonEnds(a, b) {
  const shorter = Math.min(a.length, b.length);
  let start = 0;
  while (start < shorter && a[start] === b[start]) start++;
  let end = 0;
  while (end < shorter - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  return [start, end];
}

// base became theirs at the host and mine in the field: both changes, when
// they touch different places; the user's text when they overlap.
export function mergeText(base, theirs, mine) {
  if (mine === base) return theirs;
  if (theirs === base || theirs === mine) return mine;
  const [mineStart, mineEnd] = commonEnds(base, mine);
  const [theirStart, theirEnd] = commonEnds(base, theirs);
  const mineStop = base.length - mineEnd;
  const theirStop = base.length - theirEnd;
  const mineMiddle = mine.slice(mineStart, mine.length - mineEnd);
  const theirMiddle = theirs.slice(theirStart, theirs.length - theirEnd);
  if (mineStop <= theirStart) {
    return base.slice(0, mineStart) + mineMiddle + base.slice(mineStop, theirStart) + theirMiddle + base.slice(theirStop);
  }
  if (theirStop <= mineStart) {
    return base.slice(0, theirStart) + theirMiddle + base.slice(theirStop, mineStart) + mineMiddle + base.slice(mineStop);
  }
  return mine;
}

// Where a caret at `caret` in before belongs in after.
export function moveCaret(before, after, caret) {
  if (caret >= before.length) return after.length;
  const [start] = commonEnds(before, after);
  if (caret <= start) return caret;
  return Math.max(start, caret + after.length - before.length);
}
