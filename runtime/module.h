// Once-only start-up of the program's modules: each module starts the
// modules it imports first, then itself, so that every module has started
// exactly once, depth first, before the program acts.
#pragma once

#include <initializer_list>
#include <vector>

namespace launcher {

class TModule {
public:
    using StartFunction = void (*)();

    TModule(std::initializer_list<TModule*> imports, StartFunction start)
        : imports_(imports), start_(start) {}
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;

    // Starts the imports, then this module; later calls do nothing.
    void Start();
    bool Started() const { return started_; }

private:
    std::vector<TModule*> imports_;
    StartFunction start_;
    bool started_ = false;
};

} // namespace launcher
