/* Forced into libxlsxwriter's packager.c where the builds compile it from Debian's
 * sources (cmake/ThirdParty.cmake): the parts of a workbook are deflated at zlib's level 1
 * instead of its default (6). A report's sheet is some 120 MB of repetitive XML, deflated
 * on one thread after its last row: for 100,000 registers level 1 takes 0.47 s for
 * 11.6 MB, level 3 0.59 s for 10.7 MB, level 6 1.2 s for 9.6 MB. zlib.h has an include
 * guard: packager.c's own #include of it keeps this value. */
#include <zlib.h>
#undef Z_DEFAULT_COMPRESSION
#define Z_DEFAULT_COMPRESSION 1
