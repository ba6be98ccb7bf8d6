// A scene description that cannot become a scene although the document reads
// well: a file it names cannot be read, a name is defined twice. The message
// is meant for standard error, unlike the parser's own "Runtime error: ".
#pragma once

#include <stdexcept>

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
