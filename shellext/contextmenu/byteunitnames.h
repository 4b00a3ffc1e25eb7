#pragma once
// The context-menu DLL's names of byte-size units: its UI strings 0 to 6, in the user's language
// once a translation is loaded. The DLL installs UiByteSizeUnitName with
// SetByteSizeUnitNameSource (common/strfmt_ext.h).

#include "common/strfmt_ext.h"

// The UI string of the unit, as the table holds it when asked.
const wchar_t* UiByteSizeUnitName(ByteSizeUnit unit);
