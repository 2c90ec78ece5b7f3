/* Forced into libxlsxwriter's packager.c where the builds compile it from Debian's
 * sources (cmake/ThirdParty.cmake): the parts of a workbook are deflated at zlib's level 3
 * instead of its default (6). A report's sheet is some 100 MB of repetitive XML; level 3
 * deflates it in half the time for a file about a tenth larger. zlib.h has an include
 * guard: packager.c's own #include of it keeps this value. */
#include <zlib.h>
#undef Z_DEFAULT_COMPRESSION
#define Z_DEFAULT_COMPRESSION 3
