// Convolutional encoder and Fano sequential decoder of the PI4 code.
#include "pi4/fano.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "pi4/tab.h"

namespace {

// Even parity of a 32-bit word by folding it into one byte.
inline unsigned parity32(uint32_t w) {
  w ^= w >> 16;
  return Partab[(w ^ (w >> 8)) & 0xFF];
}

// Symbol pair the encoder sends for register value r: first symbol in bit 1,
// second in bit 0.
inline unsigned encode_pair(uint32_t r) {
  return (parity32(r & PI4_POLY1) << 1) | parity32(r & PI4_POLY2);
}

struct fano_node {
  uint32_t state;             // encoder register after this node's bit
  int32_t path_metric;        // cumulative metric up to this node
  int32_t branch_metrics[4];  // metric of each symbol pair, index 2 * first + second
  int32_t sorted_metrics[2];  // metrics of this node's two hypotheses, better first
  int32_t branch;             // hypothesis under test: 0 the better, 1 the other
};

// Orders the two hypotheses of node n: the better first; on equal metrics the
// 1-branch is tried first (bit 0 of the state set).
inline void sort_branches(fano_node& n) {
  unsigned l = encode_pair(n.state);
  int32_t m0 = n.branch_metrics[l];
  int32_t m1 = n.branch_metrics[l ^ 3];
  if (m0 > m1) {
    n.sorted_metrics[0] = m0;
    n.sorted_metrics[1] = m1;
  } else {
    n.sorted_metrics[0] = m1;
    n.sorted_metrics[1] = m0;
    n.state |= 1;
  }
}

// Nodes held without an allocation.
constexpr unsigned kFixedNodes = 128;

}  // namespace

extern "C" int fano(int* metric, unsigned int* cycles, unsigned int* max_node, unsigned char* data,
                    const unsigned char* symbols, unsigned int nbits, int metric_table[2][256],
                    int delta, unsigned int max_cycles) {
  // A PI4 message (73 bits) fits in the fixed array, so its decoding cannot
  // fail for want of memory (which the callers would take for an undecodable
  // message); only longer inputs take their nodes from the heap.
  std::array<fano_node, kFixedNodes> fixed{};
  std::vector<fano_node> heap;
  fano_node* nodes = fixed.data();
  if (nbits >= kFixedNodes) {
    try {
      heap.assign(static_cast<size_t>(nbits) + 1, fano_node{});
    } catch (const std::bad_alloc&) {
      // Standard output carries the spot lines; errors go to standard error.
      std::fputs("malloc failed\n", stderr);
      return -1;
    }
    nodes = heap.data();
  }
  for (unsigned n = 0; n < nbits; n++) {
    unsigned a = symbols[2 * n], b = symbols[2 * n + 1];
    for (unsigned x = 0; x < 2; x++)
      for (unsigned y = 0; y < 2; y++)
        nodes[n].branch_metrics[2 * x + y] = metric_table[x][a] + metric_table[y][b];
  }

  // Nodes at or beyond this index decide tail bits, which are always 0.
  const unsigned tail = nbits > 31 ? nbits - 31 : 0;
  fano_node* const root = nodes;
  fano_node* const last = root + nbits;
  fano_node* c = root;
  long long t = 0;  // threshold (wide: it may fall by delta many times)
  unsigned deepest = 0;
  root->state = 0;
  root->path_metric = 0;
  sort_branches(*root);
  root->branch = 0;

  const unsigned long long limit = static_cast<unsigned long long>(max_cycles) * nbits;
  unsigned long long i;
  for (i = 1; i <= limit; i++) {
    const unsigned idx = static_cast<unsigned>(c - root);
    if (idx > deepest) deepest = idx;
    const long long g = static_cast<long long>(c->path_metric) + c->sorted_metrics[c->branch];
    if (g >= t) {
      // Forward. On the first visit of a node tighten the threshold.
      if (c->path_metric < t + delta) {
        while (g >= t + delta) t += delta;
      }
      fano_node* nx = c + 1;
      nx->path_metric = static_cast<int32_t>(g);
      nx->state = c->state << 1;
      if (nx == last) {
        c = nx;
        break;
      }
      if (idx + 1 >= tail) {
        nx->sorted_metrics[0] = nx->branch_metrics[encode_pair(nx->state)];
      } else {
        sort_branches(*nx);
      }
      nx->branch = 0;
      c = nx;
      continue;
    }
    // Threshold violated: look back.
    for (;;) {
      if (c == root || c[-1].path_metric < t) {
        // Cannot back up: loosen the threshold and restart this node.
        t -= delta;
        if (c->branch != 0) {
          c->branch = 0;
          c->state ^= 1;
        }
        break;
      }
      c--;
      if (static_cast<unsigned>(c - root) < tail && c->branch == 0) {
        c->branch = 1;  // try the other hypothesis
        c->state ^= 1;
        break;
      }
    }
  }
  *max_node = deepest;

  *metric = c->path_metric;
  for (unsigned k = 0; k < nbits / 8; k++)
    data[k] = static_cast<unsigned char>(nodes[8 * k + 7].state);
  *cycles = static_cast<unsigned int>(i + 1);
  return i < limit ? 0 : -1;
}

extern "C" int encode(unsigned char* symbols, const unsigned char* data, unsigned int nbytes) {
  uint32_t reg = 0;
  for (unsigned n = 0; n < nbytes; n++) {
    for (int b = 7; b >= 0; b--) {
      reg = (reg << 1) | ((data[n] >> b) & 1u);
      *symbols++ = static_cast<unsigned char>(parity32(reg & PI4_POLY1));
      *symbols++ = static_cast<unsigned char>(parity32(reg & PI4_POLY2));
    }
  }
  return 0;
}
