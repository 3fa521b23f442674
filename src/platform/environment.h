#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mq::platform {

// Where environment variables come from. The folder and language functions take one so that
// tests can set, empty or remove variables without touching the process environment.
class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; nothing when it is not set (an empty value is returned as such).
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The environment of this process.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override;
};

// A fixed set of variables; every other variable counts as unset.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    explicit MapEnvironment(std::map<std::string, std::string> values)
        : values_(std::move(values)) {}
    void set(const std::string& name, std::string value) { values_[name] = std::move(value); }
    void unset(const std::string& name) { values_.erase(name); }
    std::optional<std::string> get(const std::string& name) const override;

private:
    std::map<std::string, std::string> values_;
};

const Environment& process_environment();

// The value of a variable that is set and not empty.
std::optional<std::string> non_empty(const Environment& env, const std::string& name);

// The user's home folder: HOME (USERPROFILE on Windows), else the account database.
std::filesystem::path home_dir(const Environment& env);

// The running executable, absolute with links resolved; empty when it cannot be found.
std::filesystem::path executable_path();

// Last-modification time of the running executable; nothing when it cannot be read.
std::optional<std::time_t> executable_mtime();

// The machine-wide identifier (Windows: MachineGuid, Linux: /etc/machine-id). Empty when it
// cannot be read. Only a line ending is taken off; the text is otherwise used as stored.
std::string machine_guid();
std::string machine_guid_from_file(const std::filesystem::path& file);

// Up to two locale names, as the language detection reads them: first the locale the user
// chose for messages (LC_ALL, LC_MESSAGES, LANG, encoding and modifier removed), then the C
// library's current locale for messages. Names that cannot be found are left out.
std::vector<std::string> locale_names(const Environment& env);

}  // namespace mq::platform
