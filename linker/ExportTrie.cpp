#include "ExportTrie.h"

#include <memory>

#include "ByteWriter.h"
#include "macho/MachOFormat.h"

namespace kestova::linker {

namespace {

struct Node;

struct Edge {
    std::string label;
    Node* child = nullptr;
};

struct Node {
    std::string prefix;  // the name up to this node
    std::vector<Edge> edges;
    bool terminal = false;
    uint32_t address = 0;
    bool ordered = false;
    uint32_t offset = 0;
};

class Trie {
  public:
    Trie() { root_ = make(""); }

    // Adds a name as Apple's linker does: down the first edge that begins the rest of the
    // name; else splitting the first edge that shares a prefix with it; else a new edge.
    void add(const std::string& name, uint32_t address) {
        Node* node = root_;
        for (;;) {
            std::string rest = name.substr(node->prefix.size());
            if (rest.empty()) {
                break;
            }
            Node* next = nullptr;
            for (Edge& edge : node->edges) {
                if (rest.compare(0, edge.label.size(), edge.label) == 0) {
                    next = edge.child;
                    break;
                }
                size_t common = 0;
                while (common < edge.label.size() - 1 && common < rest.size() &&
                       edge.label[common] == rest[common]) {
                    ++common;
                }
                if (common > 0) {
                    Node* middle = make(node->prefix + edge.label.substr(0, common));
                    middle->edges.push_back({edge.label.substr(common), edge.child});
                    edge = {edge.label.substr(0, common), middle};
                    next = middle;
                    break;
                }
            }
            if (next == nullptr) {
                Node* leaf = make(name);
                node->edges.push_back({rest, leaf});
                next = leaf;
            }
            node = next;
        }
        node->terminal = true;
        node->address = address;
    }

    // Nodes in the order Apple's linker writes them: each name's path from the root in
    // turn, every node where the first name reaches it.
    void order(const std::string& name) {
        Node* node = root_;
        for (;;) {
            if (!node->ordered) {
                node->ordered = true;
                ordered_.push_back(node);
            }
            std::string rest = name.substr(node->prefix.size());
            Node* next = nullptr;
            for (const Edge& edge : node->edges) {
                if (!rest.empty() && rest.compare(0, edge.label.size(), edge.label) == 0) {
                    next = edge.child;
                    break;
                }
            }
            if (next == nullptr) {
                return;
            }
            node = next;
        }
    }

    std::vector<uint8_t> write() {
        // Child offsets are ULEB128s whose sizes depend on the offsets: settle them.
        bool moved = true;
        while (moved) {
            moved = false;
            uint32_t offset = 0;
            for (Node* node : ordered_) {
                if (node->offset != offset) {
                    node->offset = offset;
                    moved = true;
                }
                offset += static_cast<uint32_t>(nodeSize(*node));
            }
        }
        ByteWriter out;
        for (const Node* node : ordered_) {
            if (node->terminal) {
                out.u8(static_cast<uint8_t>(infoSize(*node)));
                out.uleb128(macho::kExportKindRegular);
                out.uleb128(node->address);
            } else {
                out.u8(0);
            }
            out.u8(static_cast<uint8_t>(node->edges.size()));
            for (const Edge& edge : node->edges) {
                out.cString(edge.label);
                out.uleb128(edge.child->offset);
            }
        }
        out.padTo(4);
        return out.take();
    }

  private:
    static size_t infoSize(const Node& node) {
        return uleb128Size(macho::kExportKindRegular) + uleb128Size(node.address);
    }

    static size_t nodeSize(const Node& node) {
        size_t size = node.terminal ? infoSize(node) + 1 : 1;
        size += 1;  // the count of edges
        for (const Edge& edge : node.edges) {
            size += edge.label.size() + 1 + uleb128Size(edge.child->offset);
        }
        return size;
    }

    Node* make(const std::string& prefix) {
        nodes_.push_back(std::make_unique<Node>());
        nodes_.back()->prefix = prefix;
        return nodes_.back().get();
    }

    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Node*> ordered_;
    Node* root_ = nullptr;
};

}  // namespace

std::vector<uint8_t> buildExportTrie(const std::vector<ExportedSymbol>& exports) {
    if (exports.empty()) {
        return {};
    }
    Trie trie;
    for (const ExportedSymbol& symbol : exports) {
        trie.add(symbol.name, symbol.address);
    }
    for (const ExportedSymbol& symbol : exports) {
        trie.order(symbol.name);
    }
    return trie.write();
}

}  // namespace kestova::linker
