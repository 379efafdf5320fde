// The process-wide sound engine, created when the library is loaded.
#pragma once

#include "earshot_v1.h"

class earshot : public earshot_v1 {
public:
    earshot();
    ~earshot() override = default;

    static earshot *GetInstance();

private:
    static earshot *m_instance;
};
