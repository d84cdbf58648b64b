// The texts of the requester's number fields.
#ifndef VITRELLE_FIELD_TEXT_H
#define VITRELLE_FIELD_TEXT_H

#include <stdint.h>

#include "vitrelle/host_api.h"

// Room for "%.2f" of any double: the largest finite one takes 313 characters.
enum { FIELD_TEXT_SIZE = 512 };

// "%.2f" of the value into buffer, which holds FIELD_TEXT_SIZE bytes.
void FormatFieldValue(char *buffer, double value);

// Replaces the text of a field with "%.2f" of the value.
void RewriteField(FilterRecord *record, HostWord requester, int32_t id, double value);

// The field's number: the longest leading decimal number of its text, 0 without one.
double ReadField(FilterRecord *record, HostWord requester, int32_t id);

#endif
