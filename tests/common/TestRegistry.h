#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <string>

// Test classes register themselves by name so that one executable per area can run any one of them.
class TestRegistry
{
public:
    using Factory = std::function<QObject*()>;

    static std::map<std::string, Factory>& factories();

    struct Registration {
        Registration(const char* name, Factory factory) { factories()[name] = std::move(factory); }
    };
};

#define SOLVANE_TEST(ClassName)                                                                                        \
    namespace {                                                                                                        \
    const TestRegistry::Registration registration##ClassName(#ClassName, [] { return new ClassName; });                \
    }
