#include "Imports.h"

#include <algorithm>

#include "Exports.h"
#include "LibSystem.h"
#include "OldReleases.h"
#include "SymbolTable.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

bool isLibSystem(const std::string& installName) {
    return installName == "/usr/lib/libSystem.B.dylib" || installName == "/usr/lib/libSystem.dylib";
}

std::string shortLibraryName(const std::string& installName) {
    if (isLibSystem(installName)) {
        return "libSystem";
    }
    return installName;
}

// "_a", "_a and _b", "_a, _b and _c", "_a, _b, _c, _d and 5 more".
std::string listOfNames(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 4;
    std::string text;
    std::size_t shown = names.size() <= kShown + 1 ? names.size() : kShown;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += i + 1 == shown && shown == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    if (shown < names.size()) {
        text += " and " + std::to_string(names.size() - shown) + " more";
    }
    return text;
}

// The release before 10.6 the bundle must load on whose libSystem lacks the name, or 0:
// there dyld finds it nowhere ("Symbol not found").
PackedVersion releaseLacking(const Image& image, std::string_view name) {
    PackedVersion release = oldestReleaseBefore10_6(image);
    return release != 0 && libSystemSince(name) > release ? release : 0;
}

}  // namespace

Status ImportResolver::checkLibraries() {
    for (const Library& library : image_.libraries) {
        bool present = isLibSystem(library.installName);
        if (!present && !library.weak) {
            return Status::failed("needs " + library.installName +
                                  ", which this host does not provide");
        }
        librariesPresent_.push_back(present);
    }
    return {};
}

void ImportResolver::failed(const std::string& cause, const std::string& name) {
    auto entry = std::find_if(failures_.begin(), failures_.end(),
                              [&](const auto& failure) { return failure.first == cause; });
    if (entry == failures_.end()) {
        failures_.push_back({cause, {}});
        entry = failures_.end() - 1;
    }
    if (std::find(entry->second.begin(), entry->second.end(), name) == entry->second.end()) {
        entry->second.push_back(name);
    }
}

ImportResolver::Found ImportResolver::resolveInHost(const std::string& name) {
    Expected<void*> inProgram = programSymbol(program_, name);
    if (!inProgram.ok()) {
        return inProgram.status();
    }
    void* address = inProgram.value();
    if (address == nullptr) {
        address = loaderSymbol(name);
    }
    if (address == nullptr) {
        Expected<void*> cFunction = libSystemSymbol(program_, name, image_.cpu);
        if (!cFunction.ok()) {
            return cFunction.status();
        }
        address = cFunction.value();
    }
    if (address == nullptr) {
        return Found(std::nullopt);
    }
    return Found(Resolution{Resolution::Kind::host, reinterpret_cast<std::uintptr_t>(address)});
}

ImportResolver::Found ImportResolver::resolveInImage(const std::string& name) {
    Expected<std::optional<Export>> lookup = findExport(image_, name);
    if (!lookup.ok()) {
        if (lookup.status().why() == "its exports trie is damaged") {
            structural_ = lookup.status().why();
        }
        return lookup.status();
    }
    if (!lookup.value()) {
        return Found(std::nullopt);
    }
    const Export& symbol = *lookup.value();
    Resolution found{symbol.absolute ? Resolution::Kind::absolute : Resolution::Kind::image,
                     symbol.address};
    if (found.kind == Resolution::Kind::image &&
        (symbol.address < image_.lowestAddress ||
         symbol.address - image_.lowestAddress >= image_.span)) {
        return Status::failed("the bundle exports it at an address outside itself");
    }
    return Found(found);
}

Expected<Resolution> ImportResolver::resolve(const Bind& bind) {
    std::string name(bind.name);
    switch (bind.library) {
        case kBindSelf: {
            Found inImage = resolveInImage(name);
            if (inImage.ok() && inImage.value()) {
                return *inImage.value();
            }
            return Status::failed(inImage.ok() ? "to the bundle itself, which does not define"
                                               : "to the bundle itself, where " +
                                                     inImage.status().why() + ":");
        }
        case kBindMainExecutable:
            return Status::failed("to the main program, which the loader does not stand in for:");
        case kBindFlatLookup: {
            if (PackedVersion release = releaseLacking(image_, name); release != 0) {
                return Status::failed("by flat lookup, and on " + releaseName(release) +
                                      ", the oldest release the bundle is for, nothing defines");
            }
            Found inHost = resolveInHost(name);
            if (inHost.ok() && inHost.value()) {
                return *inHost.value();
            }
            return Status::failed(inHost.ok() ? "by flat lookup, and the host does not define"
                                              : "by flat lookup to " + inHost.status().why() + ":");
        }
        case kBindWeakLookup: {
            Found inHost = resolveInHost(name);
            if (inHost.ok() && inHost.value()) {
                return *inHost.value();
            }
            Found inImage = resolveInImage(name);
            if (inImage.ok() && inImage.value()) {
                return *inImage.value();
            }
            return Status::failed("by weak lookup, and neither the host nor the bundle defines");
        }
        default:
            break;
    }
    const Library& library = image_.libraries[static_cast<std::size_t>(bind.library - 1)];
    if (!librariesPresent_[static_cast<std::size_t>(bind.library - 1)]) {
        return Status::failed("to " + library.installName + ", which this host does not provide:");
    }
    if (PackedVersion release = releaseLacking(image_, name); release != 0) {
        return Status::failed("to " + shortLibraryName(library.installName) + ", which on " +
                              releaseName(release) +
                              ", the oldest release the bundle is for, does not define");
    }
    void* address = loaderSymbol(name);
    if (address == nullptr) {
        Expected<void*> cFunction = libSystemSymbol(program_, name, image_.cpu);
        if (!cFunction.ok()) {
            return Status::failed("to " + shortLibraryName(library.installName) + ": " +
                                  cFunction.status().why() + ":");
        }
        address = cFunction.value();
    }
    if (address == nullptr) {
        return Status::failed("to " + shortLibraryName(library.installName) +
                              ", which does not define");
    }
    return Resolution{Resolution::Kind::host, reinterpret_cast<std::uintptr_t>(address)};
}

Status ImportResolver::bind(const Bind& bind) {
    bound_.insert(std::string(bind.name));
    // Weak binds only say that a place refers to a weak definition, which another image
    // could override; in this process no other Mach-O image defines anything, so the
    // bundle's own definitions stand and nothing is bound.
    if (bind.source == BindSource::weakBindTable) {
        return {};
    }
    Key key{bind.library, std::string(bind.name)};
    auto known = resolved_.find(key);
    // A name found nowhere may stay 0 only where every bind of it is a weak import.
    bool strongOfWeakMissing = known != resolved_.end() &&
                               known->second.kind == Resolution::Kind::weakMissing &&
                               !bind.weakImport;
    if ((known != resolved_.end() && !strongOfWeakMissing) || unresolved_.count(key) != 0) {
        return {};
    }
    if (strongOfWeakMissing) {
        resolved_.erase(known);
    }
    // Every failure to bind is gathered for finish(); none stops the decoding.
    Expected<Resolution> found = resolve(bind);
    if (found.ok()) {
        resolved_.emplace(std::move(key), found.value());
    } else if (!bind.weakImport || !structural_.empty()) {
        failed(found.status().why(), key.second);
        unresolved_.insert(std::move(key));
    } else {
        resolved_.emplace(std::move(key), Resolution{Resolution::Kind::weakMissing, 0});
    }
    return {};
}

Status ImportResolver::finish() {
    if (!structural_.empty()) {
        return Status::failed(structural_);
    }
    // An import nothing binds would stay a null pointer, to crash at its first use.
    std::uint32_t first = image_.firstUndefined;
    std::uint32_t count = image_.undefinedCount;
    if (first == 0 && count == 0) {
        count = image_.symbolCount;  // no dynamic symbol table: look through them all
    }
    std::vector<std::string> unbound;
    for (std::uint32_t i = 0; i < count; ++i) {
        Expected<Symbol> read = readSymbol(image_, first + i);
        if (!read.ok()) {
            return read.status();
        }
        const Symbol& symbol = read.value();
        if (symbol.undefined() && symbol.external() && symbol.value == 0 &&
            bound_.count(symbol.name) == 0) {
            unbound.emplace_back(symbol.name);
        }
    }

    std::string text;
    for (const auto& [cause, names] : failures_) {
        bool one = names.size() == 1;
        if (!text.empty()) {
            text += "; ";
        }
        text += "binds " + listOfNames(names) + " " + cause;
        if (cause.back() == ':') {
            text.pop_back();
        } else {
            text += one ? " it" : " them";
        }
    }
    if (!unbound.empty()) {
        if (!text.empty()) {
            text += "; ";
        }
        text += "imports " + listOfNames(unbound) + " but binds " +
                (unbound.size() == 1 ? "it" : "them") + " nowhere";
    }
    if (!text.empty()) {
        return Status::failed(text);
    }
    return {};
}

const Resolution& ImportResolver::resolution(const Bind& bind) const {
    static const Resolution kWeakMissing{Resolution::Kind::weakMissing, 0};
    auto found = resolved_.find(Key{bind.library, std::string(bind.name)});
    return found == resolved_.end() ? kWeakMissing : found->second;
}

}  // namespace kestova::loader::macho
