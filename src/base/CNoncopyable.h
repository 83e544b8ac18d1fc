#pragma once

namespace Base {

// Base for classes whose instances must never be copied or moved: singletons,
// registries, anything that owns native resources.
class CNoncopyable
{
protected:
    CNoncopyable() = default;
    ~CNoncopyable() = default;

public:
    CNoncopyable(const CNoncopyable&) = delete;
    CNoncopyable& operator=(const CNoncopyable&) = delete;
    CNoncopyable(CNoncopyable&&) = delete;
    CNoncopyable& operator=(CNoncopyable&&) = delete;
};

} // namespace Base
