// sdlprint FILE: prints the event trace of a scene description file.
#include <iostream>

#include "sdl/sdlparser.h"
#include "sdl/sdlprinter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: sdlprint FILE" << std::endl;
        return 2;
    }
    SDLPrinter printer;
    SDLParser parser;
    parser.add_handler(&printer);
    parser.parse(argv[1]);
    return 0;
}
