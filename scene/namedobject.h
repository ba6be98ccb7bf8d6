// Base of every object that a scene description names, and the catalogs that
// map those names to objects.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class NamedObject {
public:
    explicit NamedObject(const std::string& name) : name(name) {}
    virtual ~NamedObject() = default;

    std::string name;
};

// Name -> object, ordered by ascending name. A catalog never owns its objects.
template <typename T>
class Catalog : public std::map<std::string, T*> {
public:
    // The objects in ascending name order.
    std::vector<T*> vec() const {
        std::vector<T*> out;
        out.reserve(this->size());
        for (const auto& entry : *this) out.push_back(entry.second);
        return out;
    }

    // The object called `name`; an unknown name is a std::runtime_error.
    T* lookup(const std::string& name) const {
        auto it = this->find(name);
        if (it == this->end()) throw std::runtime_error("Name not found: " + name);
        return it->second;
    }
};
