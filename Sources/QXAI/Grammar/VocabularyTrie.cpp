/*
 * Lays the token strings out as a preorder node array and finds the tokens that spell a prefix of
 * a text. The constructor sorts the usable ids by bytes, then adds nodes only for the part of each
 * token not shared with the one before it. Lookup relies on that layout: a node's first child
 * follows it directly, and subtreeEnd leads to the next sibling.
 */
#include "QXAI/Grammar/VocabularyTrie.h"

#include <algorithm>
#include <limits>

namespace qx {

VocabularyTrie::VocabularyTrie(const std::vector<std::string>& tokenBytes, const std::vector<bool>& excluded) {
    std::vector<int32_t> order;
    for (size_t id = 0; id < tokenBytes.size(); ++id) {
        const std::string& bytes = tokenBytes[id];
        // Node depth has 16 bits, so longer tokens are left out.
        if (bytes.empty() || bytes.size() > std::numeric_limits<uint16_t>::max()) continue;
        if (id < excluded.size() && excluded[id]) continue;
        order.push_back(static_cast<int32_t>(id));
    }
    // Byte order puts every prefix before its extensions, so creating nodes while scanning the
    // sorted tokens yields preorder.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return tokenBytes[a] < tokenBytes[b]; });

    nodes_.push_back(Node{});
    std::vector<uint32_t> path{0};
    std::string_view previous;
    for (int32_t id : order) {
        std::string_view bytes = tokenBytes[id];
        size_t common = 0;
        while (common < previous.size() && common < bytes.size() && previous[common] == bytes[common]) ++common;
        // Nodes deeper than the shared prefix get no more descendants, so their subtrees end here.
        // Entry 0 of path is the root, hence the - 1.
        while (path.size() - 1 > common) {
            nodes_[path.back()].subtreeEnd = static_cast<uint32_t>(nodes_.size());
            path.pop_back();
        }
        for (size_t d = common; d < bytes.size(); ++d) {
            Node node;
            node.byte = static_cast<uint8_t>(bytes[d]);
            node.depth = static_cast<uint16_t>(d + 1);
            node.firstToken = static_cast<uint32_t>(tokens_.size());
            path.push_back(static_cast<uint32_t>(nodes_.size()));
            nodes_.push_back(node);
        }
        // For a, ab, b the nodes are root, a, ab, b. Ids with equal bytes add no node and just
        // widen the last node's token range.
        tokens_.push_back(id);
        maxDepth_ = std::max(maxDepth_, bytes.size());
        previous = bytes;
    }
    while (!path.empty()) {
        nodes_[path.back()].subtreeEnd = static_cast<uint32_t>(nodes_.size());
        path.pop_back();
    }
    // Bounds the token range of the last real node, since readers look at node i + 1.
    Node sentinel;
    sentinel.firstToken = static_cast<uint32_t>(tokens_.size());
    nodes_.push_back(sentinel);
}

std::vector<int32_t> VocabularyTrie::prefixTokens(std::string_view text) const {
    std::vector<int32_t> found;
    uint32_t parent = 0;
    for (size_t d = 0; d < text.size(); ++d) {
        // Children of `parent` are the first node after it and then each sibling after a subtree.
        uint32_t child = parent + 1, end = nodes_[parent].subtreeEnd;
        while (child < end && nodes_[child].byte != static_cast<uint8_t>(text[d])) child = nodes_[child].subtreeEnd;
        if (child >= end) break;
        for (uint32_t t = nodes_[child].firstToken, last = nodes_[child + 1].firstToken; t < last; ++t)
            found.push_back(tokens_[t]);
        parent = child;
    }
    return found;
}

}  // namespace qx
