// A FILE* that writes into memory, for checking exactly what a writer produced.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Runs `write` against a fresh memory stream and returns every byte written.
std::string captured_output(const std::function<void(std::FILE*)>& write);
