// The program's command-line arguments.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name, as UTF-8 texts. Windows: taken from the
// wide-character command line (argv would hold them in the ANSI code page, which loses
// letters outside it, Cyrillic folder names on a Western system say); elsewhere argv as
// it is.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace platform
