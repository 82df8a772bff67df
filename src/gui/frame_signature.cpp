#include "gui/frame_signature.h"

#include <imgui.h>

#include <cstring>

namespace kelto {
namespace {

template <typename T>
void append(std::vector<char>& out, const T& value) {
  const char* p = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

template <typename T>
void appendAll(std::vector<char>& out, const ImVector<T>& items) {
  append(out, items.Size);
  const char* p = reinterpret_cast<const char*>(items.Data);
  out.insert(out.end(), p, p + static_cast<size_t>(items.Size) * sizeof(T));
}

}  // namespace

// The commands' fields one by one: ImDrawCmd has padding whose bytes are not
// defined.
std::vector<char> FrameSignature::bytesOf(const ImDrawData& data) {
  std::vector<char> out;
  append(out, data.DisplaySize.x);
  append(out, data.DisplaySize.y);
  append(out, data.FramebufferScale.x);
  append(out, data.FramebufferScale.y);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    appendAll(out, list.VtxBuffer);
    appendAll(out, list.IdxBuffer);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      append(out, cmd.ClipRect.x);
      append(out, cmd.ClipRect.y);
      append(out, cmd.ClipRect.z);
      append(out, cmd.ClipRect.w);
      append(out, cmd.TextureId);
      append(out, cmd.VtxOffset);
      append(out, cmd.IdxOffset);
      append(out, cmd.ElemCount);
      append(out, cmd.UserCallback);
    }
  }
  return out;
}

bool FrameSignature::Changed(const ImDrawData& data) {
  std::vector<char> now = bytesOf(data);
  if (!bytes_.empty() && now.size() == bytes_.size() && std::memcmp(now.data(), bytes_.data(), now.size()) == 0) {
    return false;
  }
  bytes_ = std::move(now);
  return true;
}

}  // namespace kelto
