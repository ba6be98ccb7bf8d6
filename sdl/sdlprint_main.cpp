// sdlprint FILE: prints the event trace of a scene description file.
#include <cstring>
#include <iostream>

#include "sdl/sdlparser.h"
#include "sdl/sdlprinter.h"
#include "version.h"

namespace {

const char* USAGE =
    "Usage: sdlprint FILE\n"
    "Prints one line for every element of the scene description FILE as the\n"
    "reader reports it (\"Start Camera ...\", \"End Camera\", ...), then ends.\n"
    "Warnings about values read leniently and attributes an element does not\n"
    "have go to standard error; a document that cannot be read ends the trace\n"
    "with its message and status 1.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

}  // namespace

int main(int argc, char** argv) {
    // --help and --version are recognised only as the sole argument. Anything else, such as
    // "--help x", falls through to the usage error.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << USAGE;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "sdlprint " << ZOL_VERSION << std::endl;
        return 0;
    }
    // A wrong argument count exits with status 2, which keeps status 1 for a document that cannot
    // be read.
    if (argc != 2) {
        std::cerr << "Usage: sdlprint FILE" << std::endl;
        return 2;
    }
    SDLPrinter printer;
    // The printer is declared first, so it is destroyed after the parser and outlives every parse,
    // as add_handler requires.
    SDLParser parser;
    parser.add_handler(&printer);
    // On any error parse() prints the message and ends the process with status 1, so reaching the
    // return below means the whole trace was printed.
    parser.parse(argv[1]);
    return 0;
}
