#pragma once
#include <stdexcept>
#include <string>

namespace nordel {

// The engine reports every failure with this class and a Portuguese message.
class ENordelDFeException : public std::runtime_error {
public:
    explicit ENordelDFeException(const std::string& msg) : std::runtime_error(msg) {}
};

// Checks specific to the MDF-e document.
class ENordelMDFeException : public ENordelDFeException {
public:
    explicit ENordelMDFeException(const std::string& msg) : ENordelDFeException(msg) {}
};

}  // namespace nordel
