/*
 * Points descriptors 1 and 2 at /dev/null and restores them from duplicates; flushing standard
 * output before each switch sends buffered text where it belongs.
 */
#include "quiet_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

QuietStreams::QuietStreams() {
    fflush(stdout);
    std::cout.flush();
    m_out = dup(1);
    m_err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
}

QuietStreams::~QuietStreams() {
    fflush(stdout);
    fflush(stderr);
    std::cout.flush();
    dup2(m_out, 1);
    dup2(m_err, 2);
    close(m_out);
    close(m_err);
}
