// Reading an input of orvel whole, exactly once: a file, or standard input
// when the name is "-" (so that pipes and <(...) work like files).
//
// Threads: one thread at a time (standard input is one). Failure:
// CommandError "cannot read FILE: reason".
#pragma once

#include <filesystem>
#include <string>

namespace orvel {

// Whether `file` names standard input.
bool IsStandardInput(const std::filesystem::path& file);

// The name shown in messages: the file's name, or "standard input".
std::string InputName(const std::filesystem::path& file);

// Every byte of the input.
std::string ReadWholeInput(const std::filesystem::path& file);

}  // namespace orvel
