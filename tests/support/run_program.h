// Runs a program of the build and collects what it wrote and how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

// `program` and the arguments as the build knows them; under Wine a Unix path is fine.
// With `stdout_path`, standard output goes to that file (e.g. /dev/full) and `out` stays empty;
// with kClosedPipe it is a pipe whose reader has already gone.
inline const std::string kClosedPipe = "|closed pipe|";
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdout_path = {});

// The words that start `program` with `args`: the emulator the build runs its programs with,
// if any, before them.
std::vector<std::string> ProgramWords(const std::string& program, const std::vector<std::string>& args);
// Those words as execvp takes them: pointers into `words`, which must outlive them, then null.
std::vector<char*> ArgvOf(std::vector<std::string>& words);

// A path as this system's file functions take it: a Unix path made a Windows one under Wine.
std::filesystem::path FsPath(const std::string& path);
// A fresh empty folder under the tests' temporary folder, removed at exit of the test.
std::string FreshFolder(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
