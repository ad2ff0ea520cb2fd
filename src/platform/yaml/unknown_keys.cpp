/*
 * Places the keys that records skipped for a message once reading is done. unknown_keys sorts the
 * skipped key notes by event index and drops repeats. For each key it then takes the key's text,
 * and path_above rebuilds the path to the mapping that holds it by walking down from the root.
 * Each step descends into the child collection whose event range contains the key's event. Because
 * the walk follows written positions, the path names where the key is written, not the alias it
 * was read through.
 */
#include "platform/yaml/unknown_keys.h"

#include <algorithm>
#include <optional>

namespace tessaly::yaml {

namespace {

// The node an alias names; any other node itself.
Node anchored(const Reader& reader, Node node) {
  const Event& ev = reader.event(node);
  // An alias event's link holds the index of the anchored node's first event.
  return ev.kind == EventKind::Alias ? Node{ev.link} : node;
}

// The path of the mapping whose entry has the key event `target`, walking down from the root
// through the collections that hold it.
std::string path_above(const Reader& reader, std::uint32_t target) {
  const std::size_t end = reader.document().events().size();
  // A node holds the target when the target's index falls in the node's range of events, from its
  // first event up to the event after it.
  const auto holds = [&](Node node) { return node.index <= target && target < reader.after(node); };
  std::vector<PathFrame> frames;
  Node node = reader.root();
  while (node.index < end) {
    const EventKind kind = reader.event(node).kind;
    std::optional<Node> inner;
    if (kind == EventKind::MappingStart) {
      std::uint32_t at = node.index + 1;
      while (at < end && reader.event(Node{at}).kind != EventKind::MappingEnd) {
        const Node key{at};
        const Node value{reader.after(key)};
        // Reaching the target key means this mapping is the key's own mapping, so the frames
        // gathered so far are its path. A value index at or past the end stops the walk with the
        // path built so far.
        if (key.index == target || value.index >= end) {
          return path_text(frames);
        }
        const Node key_text = anchored(reader, key);
        // A key that is itself a collection contains the target, which is only possible with
        // complex keys. It has no name to show, so its frame is Unknown.
        if (holds(key)) {
          frames.push_back(PathFrame{PathFrame::Kind::Unknown, {}, 0});
          inner = key;
          break;
        }
        if (holds(value)) {
          // The key may be an alias, so its anchored node decides whether it has a scalar name.
          // Collection keys get an Unknown frame.
          frames.push_back(reader.is_scalar(key_text)
                               ? PathFrame{PathFrame::Kind::Key, reader.value(key_text), 0}
                               : PathFrame{PathFrame::Kind::Unknown, {}, 0});
          inner = value;
          break;
        }
        at = reader.after(value);
      }
    } else if (kind == EventKind::SequenceStart) {
      std::size_t i = 0;
      for (std::uint32_t at = node.index + 1;
           at < end && reader.event(Node{at}).kind != EventKind::SequenceEnd;
           at = reader.after(Node{at}), ++i) {
        if (holds(Node{at})) {
          frames.push_back(PathFrame{PathFrame::Kind::Index, {}, i});
          inner = Node{at};
          break;
        }
      }
    }
    // The walk stops at a scalar, or at a collection that contains nothing holding the target.
    // Either way it returns the path built so far.
    if (!inner) {
      break;
    }
    node = *inner;
  }
  return path_text(frames);
}

}  // namespace

std::vector<UnknownKey> unknown_keys(const Document& doc, SkippedKeys skipped) {
  // In document order, each key once (a key read through several aliases is noted each time).
  std::stable_sort(skipped.begin(), skipped.end(), [](const SkippedKey& a, const SkippedKey& b) {
    return a.key.index < b.key.index;
  });
  skipped.erase(std::unique(skipped.begin(), skipped.end(),
                            [](const SkippedKey& a, const SkippedKey& b) {
                              return a.key.index == b.key.index;
                            }),
                skipped.end());
  const Reader reader(doc);
  std::vector<UnknownKey> out;
  out.reserve(skipped.size());
  for (const SkippedKey& entry : skipped) {
    // A key written as an alias takes its text from the anchored scalar. The mark is still the
    // alias's own position.
    const Node key = anchored(reader, entry.key);
    out.push_back(UnknownKey{std::string(reader.value(key)), path_above(reader, entry.key.index),
                             reader.event(entry.key).mark, std::string(entry.suggestion)});
  }
  return out;
}

}  // namespace tessaly::yaml
