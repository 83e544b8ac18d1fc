#pragma once

// What the bench programs need from the machine they run on: a description
// of it for a report's header, a descriptor limit high enough for many
// connections, and free loopback ports for the services they start.

#include <QString>

#include <sys/resource.h>

namespace BenchHost {

// CPU model, cores, kernel, Qt version and the build type of the program
// (so that figures from a Debug build are not mistaken for real ones).
QString machineText();

// Raises the soft descriptor limit to the hard one and returns the new soft
// limit (0 when unknown). Child processes inherit it.
rlim_t raiseFileLimit();

// The next loopback port that can be bound: from *next upwards when a base
// was given (and *next moves past it), otherwise one the system picks. 0 when none.
quint16 pickFreePort(int* next);

} // namespace BenchHost
