/*
 * Converts between numbers and the text of requester fields, so a value read back has at most the
 * two decimals shown.
 */
#include "requester/field_text.h"

#include <stdio.h>
#include <stdlib.h>

#include "plugin/host_messages.h"

void FormatFieldValue(char *buffer, double value) {
    snprintf(buffer, FIELD_TEXT_SIZE, "%.2f", value);
}

void RewriteField(FilterRecord *record, HostWord requester, int32_t id, double value) {
    char text[FIELD_TEXT_SIZE];
    FormatFieldValue(text, value);
    RequesterSetText(record, requester, id, text);
}

double ReadField(FilterRecord *record, HostWord requester, int32_t id) {
    char text[FIELD_TEXT_SIZE] = {0};
    // The text starts out empty, so a call that delivers nothing reads as 0.
    RequesterGetText(record, requester, id, text, FIELD_TEXT_SIZE - 1);
    text[FIELD_TEXT_SIZE - 1] = '\0';
    return strtod(text, nullptr);
}
