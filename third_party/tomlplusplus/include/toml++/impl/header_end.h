//# {{
#ifdef __INTELLISENSE__
#include "preprocessor.h"
#endif
//# }}
#ifdef _MSC_VER
#pragma pop_macro("min")
#pragma pop_macro("max")
#pragma inline_recursion(off)
#endif
// Restores compiler warning settings pushed by TOML_PUSH_WARNINGS in header_start.h.
TOML_POP_WARNINGS;
