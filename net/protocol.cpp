/*
 * Reads the server port from the environment within the port range and ignores SIGPIPE
 * process-wide.
 */
#include "net/protocol.h"

#include "common/settings.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

unsigned short server_port() {
    return static_cast<unsigned short>(
        env_unsigned("ZOL_PORT", Protocol::DEFAULT_PORT, 1, 65535));
}

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }
