// Resolving a bundle's imports the way the Mac's loader does, as strictly: with two-level
// namespace a name bound to the bundle itself must be defined in it, and a name bound to
// libSystem must be one the C library defines; flat and dynamic lookup search the host
// (its SDK operations, then its C library). It is a FixupSink: fed every fixup of the
// image, it resolves each bind once and gathers every name that does not resolve, so the
// load fails with all of them named.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Fixups.h"
#include "Image.h"
#include "Resolver.h"
#include "Status.h"

namespace kestova::loader::macho {

// Where a bind's symbol is, once resolved.
struct Resolution {
    enum class Kind {
        host,        // an address in this process
        image,       // an unslid address in the bundle itself
        absolute,    // a value, not an address
        weakMissing  // a weak import found nowhere: 0
    };
    Kind kind = Kind::host;
    std::uint64_t value = 0;
};

class ImportResolver : public FixupSink {
  public:
    // Names the bundle finds outside itself are asked of `program`.
    ImportResolver(const Image& image, const Resolver& program)
        : image_(image), program_(program) {}

    // The libraries the image loads, before any bind: the load fails on one the host does
    // not have, unless the image loads it weakly.
    Status checkLibraries();

    Status rebase(const Rebase&) override { return {}; }
    Status bind(const Bind& bind) override;

    // After every fixup went through: failed, with every unresolved name and every import
    // that nothing binds, by cause.
    Status finish();

    // The resolution of a bind seen before finish() succeeded.
    const Resolution& resolution(const Bind& bind) const;

  private:
    using Key = std::pair<std::int64_t, std::string>;
    // A name found in one place: nothing when that place does not define it; failed when
    // it does but the definition cannot be used, with the reason.
    using Found = Expected<std::optional<Resolution>>;

    // Failed with the cause, the words that follow "binds NAME ".
    Expected<Resolution> resolve(const Bind& bind);
    Found resolveInHost(const std::string& name);
    Found resolveInImage(const std::string& name);
    void failed(const std::string& cause, const std::string& name);

    const Image& image_;
    const Resolver& program_;
    std::vector<bool> librariesPresent_;
    std::map<Key, Resolution> resolved_;
    std::set<Key> unresolved_;                  // reported once, however often they are bound
    std::set<std::string, std::less<>> bound_;  // every name some fixup binds
    std::vector<std::pair<std::string, std::vector<std::string>>> failures_;  // by cause
    std::string structural_;  // a failure that is no missing name (a damaged trie)
};

}  // namespace kestova::loader::macho
