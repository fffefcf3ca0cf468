#include "engine/core/cluster_claims.h"

#include <algorithm>
#include <new>
#include <set>
#include <tuple>

namespace korvane {

namespace {

// Files kept per stretch, the latest written first: a file older than all of them loses the
// stretch to them whatever the others are.
constexpr std::size_t kMaxClaimantsPerSegment = 8;

bool Bit(std::span<const std::uint8_t> marks, std::uint64_t cluster) {
  return ((marks[static_cast<std::size_t>(cluster / 8)] >> (cluster % 8)) & 1u) != 0;
}

}  // namespace

std::uint64_t MarkedStretch(std::span<const std::uint8_t> marks, std::uint64_t first, std::uint64_t count, bool& set) {
  const std::uint64_t reach = std::uint64_t{marks.size()} * 8;
  set = false;
  if (count == 0) return 0;
  if (first >= reach) return count;
  set = Bit(marks, first);
  const std::uint8_t whole = set ? 0xFF : 0x00;
  const std::uint64_t limit = std::min(count, reach - first);
  std::uint64_t n = 1;
  while (n < limit) {
    const std::uint64_t cluster = first + n;
    // Whole bytes alike are passed at once.
    if (cluster % 8 == 0 && limit - n >= 8 && marks[static_cast<std::size_t>(cluster / 8)] == whole) {
      n += 8;
      continue;
    }
    if (Bit(marks, cluster) != set) return n;
    ++n;
  }
  // Past the marks nothing is set: a set stretch ends there.
  return set ? limit : count;
}

const DeletedClaims::Owner* DeletedClaims::Find(const ClaimOwner& owner) const {
  const auto it = std::lower_bound(m_owners.begin(), m_owners.end(), owner,
                                   [](const Owner& o, const ClaimOwner& key) { return o.owner < key; });
  return it != m_owners.end() && it->owner == owner ? &*it : nullptr;
}

ClusterLoss DeletedClaims::LossIn(const Segment& segment, const Owner* self, WrittenStamp written) const {
  ClusterLoss loss = ClusterLoss::kNone;
  for (std::uint32_t i = 0; i < segment.count; ++i) {
    const Claimant& claimant = m_claimants[segment.claimants + i];
    const Owner& other = m_owners[claimant.owner];
    if (other.written < written) break;  // the rest are older still
    if (&other == self) continue;
    if (claimant.certain) return ClusterLoss::kCertain;
    // A guess of another file's clusters takes them only from files written before it: of two
    // written at once, neither is known to have been written over the other, and a guess is no
    // record that the other one was.
    if (other.written > written) loss = ClusterLoss::kDoubtful;
  }
  return loss;
}

std::uint64_t DeletedClaims::LossStretch(const Owner* self, WrittenStamp written, std::uint64_t first,
                                         std::uint64_t count, ClusterLoss& loss) const {
  loss = ClusterLoss::kNone;
  if (count == 0) return 0;
  const std::uint64_t end = first + std::min(count, ~std::uint64_t{0} - first);
  // The first stretch that ends past `first`.
  auto segment = std::upper_bound(m_segments.begin(), m_segments.end(), first,
                                  [](std::uint64_t cluster, const Segment& s) { return cluster < s.end; });
  std::uint64_t at = first;
  while (at < end) {
    ClusterLoss here = ClusterLoss::kNone;
    std::uint64_t next = end;
    if (segment != m_segments.end() && segment->first < end) {
      if (segment->first > at) {
        next = segment->first;
      } else {
        here = LossIn(*segment, self, written);
        next = std::min(segment->end, end);
        ++segment;
      }
    }
    if (at == first) {
      loss = here;
    } else if (here != loss) {
      break;
    }
    at = next;
  }
  return at - first;
}

std::size_t DeletedClaimsBuilder::Owner(const ClaimOwner& owner, WrittenStamp written) {
  // Named again right after itself (a record's attributes, one after the other): the same entry.
  // Other repeats are joined when the claims are finished.
  if (!m_owners.empty() && m_owners.back().owner == owner) {
    m_owners.back().written = std::max(m_owners.back().written, written);
    return m_owners.size() - 1;
  }
  DeletedClaims::Owner fresh;
  fresh.owner = owner;
  fresh.written = written;
  m_owners.push_back(fresh);
  return m_owners.size() - 1;
}

void DeletedClaimsBuilder::Reserve(std::size_t owners, std::size_t claims) {
  m_owners.reserve(owners);
  m_claims.reserve(std::min(claims, kMaxClaims));
  m_runs.reserve(std::min(owners, kMaxClaims));
}

void DeletedClaimsBuilder::Add(std::size_t owner, std::uint64_t first, std::uint64_t count, bool certain) {
  if (owner >= m_owners.size() || first >= m_clusters || count == 0) return;
  const std::uint64_t end = first + std::min(count, m_clusters - first);
  const auto index = static_cast<std::uint32_t>(owner);
  // A file's clusters mostly come in order: a run that carries the last one on is joined to it.
  if (!m_claims.empty()) {
    Claim& last = m_claims.back();
    if (last.owner == index && last.certain == certain && last.end == first) {
      last.end = end;
      return;
    }
  }
  if (m_claims.size() >= kMaxClaims) return;
  try {
    m_claims.push_back({first, end, index, certain});
  } catch (const std::bad_alloc&) {
  }
}

void DeletedClaimsBuilder::SetRuns(std::size_t owner, std::span<const ClusterRun> runs, std::uint64_t readClusters) {
  if (owner >= m_owners.size() || m_runs.size() + runs.size() > kMaxClaims) return;
  DeletedClaims::Owner& o = m_owners[owner];
  o.runsBegin = static_cast<std::uint32_t>(m_runs.size());
  o.runsCount = static_cast<std::uint32_t>(runs.size());
  m_runs.insert(m_runs.end(), runs.begin(), runs.end());
  o.readClusters = readClusters;
  o.hasRuns = true;
}

void DeletedClaimsBuilder::JoinOwners(DeletedClaims& out) {
  std::vector<std::uint32_t> order(m_owners.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return m_owners[a].owner < m_owners[b].owner; });
  std::vector<std::uint32_t> remap(m_owners.size());
  out.m_owners.reserve(order.size());
  for (const std::uint32_t i : order) {
    DeletedClaims::Owner& o = m_owners[i];
    if (!out.m_owners.empty() && out.m_owners.back().owner == o.owner) {
      DeletedClaims::Owner& kept = out.m_owners.back();
      kept.written = std::max(kept.written, o.written);
      if (!kept.hasRuns && o.hasRuns) {
        kept.hasRuns = true;
        kept.readClusters = o.readClusters;
        kept.runsBegin = o.runsBegin;
        kept.runsCount = o.runsCount;
      }
    } else {
      out.m_owners.push_back(o);
    }
    remap[i] = static_cast<std::uint32_t>(out.m_owners.size() - 1);
  }
  m_owners = {};
  for (Claim& claim : m_claims) claim.owner = remap[claim.owner];
}

DeletedClaims DeletedClaimsBuilder::Finish() {
  DeletedClaims out;
  // Owners in order of their names, so that a reader finds its own by a search; a file named more
  // than once becomes one, at its latest time. A scan that names its files in that order already,
  // each once, hands them over as they are.
  const bool inOrder = std::adjacent_find(m_owners.begin(), m_owners.end(), [](const auto& a, const auto& b) {
                         return !(a.owner < b.owner);
                       }) == m_owners.end();
  if (inOrder) {
    out.m_owners = std::move(m_owners);
    m_owners = {};
  } else {
    JoinOwners(out);
  }

  // One file's overlapping claims of one kind become one. Claims mostly come in order already (a
  // file at a time, each its one first cluster): those are not sorted again.
  const auto byOwner = [](const Claim& a, const Claim& b) {
    return std::tie(a.owner, a.certain, a.first) < std::tie(b.owner, b.certain, b.first);
  };
  if (!std::is_sorted(m_claims.begin(), m_claims.end(), byOwner)) std::sort(m_claims.begin(), m_claims.end(), byOwner);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_claims.size(); ++i) {
    if (kept != 0) {
      Claim& last = m_claims[kept - 1];
      const Claim& claim = m_claims[i];
      if (last.owner == claim.owner && last.certain == claim.certain && claim.first <= last.end) {
        last.end = std::max(last.end, claim.end);
        continue;
      }
    }
    m_claims[kept++] = m_claims[i];
  }
  m_claims.resize(kept);

  // Claims in order of their first cluster; those that overlap nothing are stretches of one file at
  // once, and only groups of overlapping claims need a sweep.
  const auto byFirst = [](const Claim& a, const Claim& b) { return a.first < b.first; };
  if (!std::is_sorted(m_claims.begin(), m_claims.end(), byFirst)) std::sort(m_claims.begin(), m_claims.end(), byFirst);
  // Mostly one stretch for each claim.
  out.m_segments.reserve(m_claims.size());
  out.m_claimants.reserve(m_claims.size());
  for (std::size_t i = 0; i < m_claims.size();) {
    std::size_t j = i + 1;
    std::uint64_t reach = m_claims[i].end;
    while (j < m_claims.size() && m_claims[j].first < reach) reach = std::max(reach, m_claims[j++].end);
    if (j == i + 1) {
      const DeletedClaims::Claimant alone{m_claims[i].owner, m_claims[i].certain};
      Emit(out, m_claims[i].first, m_claims[i].end, std::span<const DeletedClaims::Claimant>(&alone, 1));
    } else {
      Sweep(std::span<const Claim>(m_claims).subspan(i, j - i), out);
    }
    i = j;
  }
  out.m_runs = std::move(m_runs);
  m_claims.clear();
  m_claims.shrink_to_fit();
  return out;
}

void DeletedClaimsBuilder::Emit(DeletedClaims& out, std::uint64_t first, std::uint64_t end,
                                std::span<const DeletedClaims::Claimant> claimants) const {
  // A stretch that carries the one before it on with the same files is joined to it.
  if (!out.m_segments.empty()) {
    DeletedClaims::Segment& last = out.m_segments.back();
    const bool same = last.end == first && last.count == claimants.size() &&
                      std::equal(claimants.begin(), claimants.end(), out.m_claimants.begin() + last.claimants,
                                 [](const auto& a, const auto& b) { return a.owner == b.owner && a.certain == b.certain; });
    if (same) {
      last.end = end;
      return;
    }
  }
  DeletedClaims::Segment segment;
  segment.first = first;
  segment.end = end;
  segment.claimants = static_cast<std::uint32_t>(out.m_claimants.size());
  segment.count = static_cast<std::uint32_t>(claimants.size());
  out.m_claimants.insert(out.m_claimants.end(), claimants.begin(), claimants.end());
  out.m_segments.push_back(segment);
}

void DeletedClaimsBuilder::Sweep(std::span<const Claim> group, DeletedClaims& out) const {
  // Between two ends the same claims hold.
  struct Event {
    std::uint64_t at;
    std::uint32_t claim;
    bool start;
  };
  std::vector<Event> events;
  events.reserve(group.size() * 2);
  for (std::uint32_t i = 0; i < group.size(); ++i) {
    events.push_back({group[i].first, i, true});
    events.push_back({group[i].end, i, false});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  const auto& owners = out.m_owners;
  // The claims in force, the latest written first.
  const auto later = [&](std::uint32_t a, std::uint32_t b) {
    const Claim& x = group[a];
    const Claim& y = group[b];
    const WrittenStamp& wx = owners[x.owner].written;
    const WrittenStamp& wy = owners[y.owner].written;
    if (wx != wy) return wx > wy;
    return std::tie(x.owner, a) < std::tie(y.owner, b);
  };
  std::set<std::uint32_t, decltype(later)> active(later);
  std::vector<DeletedClaims::Claimant> current;
  for (std::size_t e = 0; e < events.size();) {
    const std::uint64_t at = events[e].at;
    for (; e < events.size() && events[e].at == at; ++e) {
      if (events[e].start) {
        active.insert(events[e].claim);
      } else {
        active.erase(events[e].claim);
      }
    }
    if (active.empty() || e == events.size() || events[e].at == at) continue;
    current.clear();
    for (const std::uint32_t c : active) {
      const Claim& claim = group[c];
      if (!current.empty() && current.back().owner == claim.owner) {
        current.back().certain = current.back().certain || claim.certain;
        continue;
      }
      if (current.size() == kMaxClaimantsPerSegment) break;
      current.push_back({claim.owner, claim.certain});
    }
    Emit(out, at, events[e].at, current);
  }
}

bool DeletedFileLoss::Held(std::uint64_t cluster) const {
  if (cluster / 8 < m_held.size() && Bit(m_held, cluster)) return true;
  return cluster < m_table.size() && (m_table[static_cast<std::size_t>(cluster)] & m_entryMask) != 0;
}

std::uint64_t DeletedFileLoss::Piece(std::uint64_t first, std::uint64_t count, ClusterLoss& loss) const {
  loss = ClusterLoss::kNone;
  bool held = false;
  std::uint64_t n = count;
  if (!m_table.empty()) {
    held = Held(first);
    n = 1;
    while (n < count && Held(first + n) == held) ++n;
  } else if (!m_held.empty()) {
    n = MarkedStretch(m_held, first, count, held);
  }
  if (held) {
    loss = ClusterLoss::kCertain;
    return n;
  }
  if (m_claims == nullptr || m_claims->Empty()) return n;
  return m_claims->LossStretch(m_self, m_written, first, n, loss);
}

std::uint64_t DeletedFileLoss::Stretch(std::uint64_t first, std::uint64_t count, ClusterLoss& loss) const {
  loss = ClusterLoss::kNone;
  if (count == 0) return 0;
  // Pieces that the marks and the claims cut apart are joined while the loss stays the same.
  std::uint64_t n = Piece(first, count, loss);
  while (n < count) {
    ClusterLoss next = ClusterLoss::kNone;
    const std::uint64_t more = Piece(first + n, count - n, next);
    if (next != loss || more == 0) break;
    n += more;
  }
  return n;
}

}  // namespace korvane
