#include "net/protocol.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

unsigned short server_port() {
    const char* text = std::getenv("ZOL_PORT");
    if (text == nullptr)
        return Protocol::DEFAULT_PORT;
    // Digits only, 1 to 65535
    unsigned long port = 0;
    bool valid = *text != '\0';
    for (const char* c = text; valid && *c != '\0'; ++c) {
        valid = *c >= '0' && *c <= '9';
        port = port * 10 + static_cast<unsigned long>(*c - '0');
        if (port > 65535)
            valid = false;
    }
    if (!valid || port == 0) {
        std::cerr << "Invalid ZOL_PORT \"" << text
                  << "\": expected a port number from 1 to 65535." << std::endl;
        std::exit(1);
    }
    return static_cast<unsigned short>(port);
}

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }
