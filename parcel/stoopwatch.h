// The process-wide parcel engine, created when the library is loaded.
#pragma once

#include "stoopwatch_v1.h"

class stoopwatch : public stoopwatch_v1 {
public:
    stoopwatch();
    ~stoopwatch() override = default;

    static stoopwatch *GetInstance();

private:
    static stoopwatch *m_instance;
};
