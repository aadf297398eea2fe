#include "records/huffman.h"

#include <algorithm>
#include <array>

namespace records {
namespace {

struct Node {
  uint64_t count;
  int child0;  // -1 for a leaf
  int child1;
  uint8_t symbol;
};

struct Entry {
  uint32_t count;
  uint8_t symbol;
};

// Builds the code tree from the table in its order: the last two nodes of the work list join under
// a new node (child 0 the last, child 1 the one before), which goes in directly after the last node
// (scanning from the end) whose count is at least its own, or to the front.
// Returns the root, or -1 when some code would be longer than kMaxHuffmanCodeBits.
int BuildTree(const std::vector<Entry>& table, std::vector<Node>& nodes) {
  nodes.clear();
  nodes.reserve(table.size() * 2);
  std::vector<int> list;
  list.reserve(table.size());
  for (const Entry& e : table) {
    list.push_back(static_cast<int>(nodes.size()));
    nodes.push_back({e.count, -1, -1, e.symbol});
  }
  while (list.size() > 1) {
    int a = list.back();
    list.pop_back();
    int b = list.back();
    list.pop_back();
    int x = static_cast<int>(nodes.size());
    nodes.push_back({nodes[a].count + nodes[b].count, a, b, 0});
    size_t insertAt = 0;
    for (size_t i = list.size(); i-- > 0;) {
      if (nodes[list[i]].count >= nodes[x].count) {
        insertAt = i + 1;
        break;
      }
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertAt), x);
  }
  int root = list.empty() ? -1 : list.front();
  if (root < 0) return -1;
  // Depth check without recursion: every node's depth from its parent (children have lower indices
  // than their parent, so one pass from the root downwards in index order suffices).
  std::vector<int> depth(nodes.size(), 0);
  for (size_t i = nodes.size(); i-- > 0;) {
    if (nodes[i].child0 < 0) {
      if (depth[i] > kMaxHuffmanCodeBits) return -1;
      continue;
    }
    depth[nodes[i].child0] = depth[i] + 1;
    depth[nodes[i].child1] = depth[i] + 1;
  }
  return root;
}

uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutDword(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool HuffmanDecompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (!data || size < 5) return false;
  uint32_t length = Dword(data);
  size_t n = static_cast<size_t>(data[4]) + 1;
  if (size - 5 < 5 * n) return false;
  std::vector<Entry> table(n);
  for (size_t i = 0; i < n; ++i) table[i] = {Dword(data + 5 + 5 * i), data[5 + 5 * i + 4]};
  const uint8_t* stream = data + 5 + 5 * n;
  const size_t streamBytes = size - 5 - 5 * n;

  // Every symbol of a tree with two or more leaves takes at least one bit; a lone symbol takes
  // none, and then the whole block may claim at most eight symbols per byte.
  uint64_t limit = (n >= 2 ? streamBytes : size) * 8ull;
  if (length > limit) return false;

  std::vector<Node> nodes;
  int root = BuildTree(table, nodes);
  if (root < 0) return false;

  out.reserve(length);
  if (nodes[root].child0 < 0) {
    out.assign(length, nodes[root].symbol);
    return true;
  }
  const uint64_t totalBits = static_cast<uint64_t>(streamBytes) * 8;
  uint64_t bit = 0;
  for (uint32_t i = 0; i < length; ++i) {
    int node = root;
    while (nodes[node].child0 >= 0) {
      if (bit >= totalBits) {
        out.clear();
        return false;
      }
      bool one = (stream[bit >> 3] >> (bit & 7)) & 1;
      ++bit;
      node = one ? nodes[node].child1 : nodes[node].child0;
    }
    out.push_back(nodes[node].symbol);
  }
  return true;
}

std::vector<uint8_t> HuffmanCompress(const uint8_t* data, size_t size) {
  if (!data || size == 0 || size > UINT32_MAX) return {};
  std::array<uint64_t, 256> counts{};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  std::vector<Entry> table;
  for (int s = 0; s < 256; ++s)
    if (counts[s]) table.push_back({static_cast<uint32_t>(counts[s]), static_cast<uint8_t>(s)});
  std::stable_sort(table.begin(), table.end(),
                   [](const Entry& a, const Entry& b) { return a.count > b.count; });

  // A lone symbol takes no bits: the decoder accepts at most eight symbols per stored byte, and
  // so the coder makes no form it would refuse.
  if (table.size() == 1 && size > (4 + 1 + 5) * 8) return {};

  std::vector<Node> nodes;
  int root = BuildTree(table, nodes);
  if (root < 0) return {};

  // Codes from the root: walk down, remembering each node's code.
  std::array<uint32_t, 256> code{};
  std::array<int, 256> codeLen{};
  std::vector<std::pair<uint32_t, int>> at(nodes.size());
  at[root] = {0, 0};
  for (size_t i = nodes.size(); i-- > 0;) {
    const Node& nd = nodes[i];
    if (nd.child0 < 0) {
      code[nd.symbol] = at[i].first;
      codeLen[nd.symbol] = at[i].second;
      continue;
    }
    // Bit k of the value is the k-th step from the root.
    at[nd.child0] = {at[i].first, at[i].second + 1};
    at[nd.child1] = {at[i].first | (1u << at[i].second), at[i].second + 1};
  }

  std::vector<uint8_t> out;
  PutDword(out, static_cast<uint32_t>(size));
  out.push_back(static_cast<uint8_t>(table.size() - 1));
  for (const Entry& e : table) {
    PutDword(out, e.count);
    out.push_back(e.symbol);
  }
  uint8_t acc = 0;
  int fill = 0;
  for (size_t i = 0; i < size; ++i) {
    uint32_t c = code[data[i]];
    for (int k = 0; k < codeLen[data[i]]; ++k) {
      acc |= static_cast<uint8_t>(((c >> k) & 1) << fill);
      if (++fill == 8) {
        out.push_back(acc);
        acc = 0;
        fill = 0;
      }
    }
  }
  if (fill) out.push_back(acc);
  return out;
}

}  // namespace records
