// Creation and destruction behind the two libraries' opaque engine pointers.
// Both engines report success from Init and UnInit with 1.
#ifndef ENGINE_LIFECYCLE_H
#define ENGINE_LIFECYCLE_H

#include <new>

#include "osim_types.h"

template <class Engine>
void* CreateEngine() {
    Engine* engine = new (std::nothrow) Engine();
    if (engine == nullptr) {
        return nullptr;
    }
    if (engine->Init() != 1) {
        engine->UnInit();
        delete engine;
        return nullptr;
    }
    return engine;
}

template <class Engine>
void DestroyEngine(void* engine) {
    if (engine == nullptr) {
        return;
    }
    Engine* e = static_cast<Engine*>(engine);
    e->UnInit();
    delete e;
}

// The version record of the two libraries, which nothing fills: all zero.
inline const DcrVersion* UnfilledVersion() {
    static const DcrVersion kVersion{};
    return &kVersion;
}

#endif
