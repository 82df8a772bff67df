/*
 * Turns a task state into its Chinese display word by a plain switch.
 */
#include "downloader/task/status.h"

namespace kelto {

std::string String(Status status) {
  switch (status) {
    case StatusPending: return "等待开始";
    case StatusProbing: return "探测中";
    case StatusQueued: return "排队中";
    case StatusDownloading: return "下载中";
    case StatusPaused: return "已暂停";
    case StatusVerifying: return "校验中";
    case StatusCompleted: return "已完成";
    case StatusFailed: return "失败";
    case StatusCanceled: return "已取消";
  }
  // Reached only when a number outside 0 to 8 was cast to Status.
  return "未知";
}

}  // namespace kelto
