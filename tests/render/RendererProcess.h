#pragma once

// Runs the built quenlar-render as a user runs it and collects what it printed and its exit
// status. Used by both render test programs (each links a different JUCE build, so nothing
// here depends on JUCE).
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace render_test
{
struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;

    std::string describe() const
    {
        return "exit " + std::to_string(exitCode) + "\n--- stdout:\n" + out + "--- stderr:\n" + err;
    }
};

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = "/tmp/quenlar-render-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
    }
    ~ScratchFolder()
    {
        if (!folder.empty())
            ::nftw(
                folder.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
                16, FTW_DEPTH | FTW_PHYS);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string operator/(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

// Every name in a folder, hidden ones included.
inline std::set<std::string> listFolder(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

inline bool fileExists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0;
}

// The unprivileged account to run as when file permissions must count, if there is one.
inline bool findUnprivilegedUser(uid_t& uid, gid_t& gid)
{
    if (const passwd* entry = ::getpwnam("nobody"))
    {
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        return uid != 0;
    }
    return false;
}

// Runs `program` with `arguments`, without a terminal on its standard streams; as an
// unprivileged user when `unprivileged` is set and this process may switch users.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            bool unprivileged = false)
{
    char outName[] = "/tmp/quenlar-render-out-XXXXXX";
    char errName[] = "/tmp/quenlar-render-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);

    RunResult result;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int nullFd = ::open("/dev/null", O_RDONLY);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);

        uid_t uid = 0;
        gid_t gid = 0;
        if (unprivileged && ::geteuid() == 0 && findUnprivilegedUser(uid, gid))
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);

    ::close(outFd);
    ::close(errFd);
    result.out = readWholeFile(outName);
    result.err = readWholeFile(errName);
    ::unlink(outName);
    ::unlink(errName);
    return result;
}

inline size_t countLines(const std::string& text)
{
    size_t lines = 0;
    for (const char c : text)
        if (c == '\n')
            ++lines;
    return lines;
}

// The number that follows `label` in `text`, or NaN.
inline double numberAfter(const std::string& text, const std::string& label)
{
    const auto at = text.find(label);
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    std::istringstream in(text.substr(at + label.size()));
    double value = std::numeric_limits<double>::quiet_NaN();
    in >> value;
    return value;
}
} // namespace render_test
