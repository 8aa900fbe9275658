/*
 * Keeps the name-to-factory map in a function-local static, built on first call, so registrations
 * made during static initialization in any file find it ready.
 */
#include "TestRegistry.h"

std::map<std::string, TestRegistry::Factory>& TestRegistry::factories()
{
    static std::map<std::string, Factory> all;
    return all;
}
