#ifndef VITRELLE_FILTER_NAME_H
#define VITRELLE_FILTER_NAME_H

// Built-in display name and requester title; string 100 of the localisation file.
#define VT_BUILTIN_NAME "Vitrelle"
enum { LOC_FILTER_NAME = 100 };

#endif
