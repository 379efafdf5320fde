// Sends what the process writes to its standard output and standard error (file
// descriptors 1 and 2, every thread's writes) to /dev/null while an instance lives:
// the engines' records and result lines would otherwise bury the benchmark's table.
#pragma once

class QuietStreams {
public:
    QuietStreams();
    ~QuietStreams();
    QuietStreams(const QuietStreams &) = delete;
    QuietStreams &operator=(const QuietStreams &) = delete;

private:
    int m_out, m_err;
};
