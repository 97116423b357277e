// An in-memory settings store (the registry's place) for tests, safe from
// any thread:
//
//     testsupport::MemorySettingsStore store;
//     store.set("SOFTWARE\\Varsen ...\\User\\SettingsFile", "a.ini");
//     platform::setSettingsStore(&store);      // or PlatformServices
//
// Keys are kept as written; a "\" and a "/" in a key mean the same, as in
// the program's store.
#pragma once

#include "platform/Platform.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace testsupport {

class MemorySettingsStore : public platform::SettingsStore {
public:
    bool read(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = values_.find(normal(key));
        if (it == values_.end())
            return false;
        value = it->second;
        return true;
    }
    bool write(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (failing_)
            return false;
        values_[normal(key)] = value;
        ++writes_;
        return true;
    }

    // A store that keeps nothing from now on (a settings file that cannot
    // be written): every write answers False and changes nothing.
    void failWrites(bool failing = true)
    {
        std::lock_guard<std::mutex> guard(lock_);
        failing_ = failing;
    }

    // For the test's own set-up and checks.
    void set(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> guard(lock_);
        values_[normal(key)] = value;
    }
    std::optional<std::string> get(const std::string& key) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = values_.find(normal(key));
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }
    bool has(const std::string& key) const { return get(key).has_value(); }
    void erase(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(lock_);
        values_.erase(normal(key));
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        values_.clear();
        writes_ = 0;
        failing_ = false;
    }
    // Every value, keys with "/".
    std::map<std::string, std::string> values() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return values_;
    }
    int writes() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return writes_;
    }

private:
    static std::string normal(std::string key)
    {
        for (char& c : key)
            if (c == '\\')
                c = '/';
        return key;
    }

    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
    int writes_ = 0;
    bool failing_ = false;
};

}  // namespace testsupport
