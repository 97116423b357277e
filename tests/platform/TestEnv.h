// Helpers for the platform tests: environment variables set for one test
// and a temporary folder removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace testenv {

class ScopedEnv {
public:
    // The earlier value is saved before the change so the destructor can restore it; a null value
    // unsets the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was absent at construction is unset again rather than left set to an empty
    // string.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/platform-test-XXXXXX";
        // mkdtemp fills in the X characters of this local array and creates the folder; path_
        // keeps a copy that outlives the array.
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code overload stops a removal failure from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testenv
