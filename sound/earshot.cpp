#include "earshot.h"

earshot::earshot() = default;

earshot *earshot::GetInstance() {
    if (m_instance == nullptr) m_instance = new earshot;
    return m_instance;
}

// Created by the library's static initialisation; never destroyed, because the
// host's threads may still call in while the process exits.
earshot *earshot::m_instance = new earshot;
