/*
 * Derives the connection cap from the process's file limit and forwards the public server calls to
 * the implementation object.
 */
#include "bridge/http_server.hpp"

#include <sys/resource.h>

#include "bridge/http_server_impl.hpp"

namespace bridge {

// The file limit, raised to the hard one: every connection is a file.
std::size_t connectionCap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Copied back only on success, so a refused raise leaves the cap based on the soft limit still
    // in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::max<std::size_t>(wanted, 1);
  const auto files = static_cast<std::size_t>(limit.rlim_cur);
  // Both branches give reservedFiles at twice that number, so the cap has no jump there. The upper
  // bound is at least 1 because clamp needs ordered bounds.
  return std::clamp<std::size_t>(files > 2 * reservedFiles ? files - reservedFiles : files / 2, 1,
                                 std::max<std::size_t>(wanted, 1));
}

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), std::move(options))) {}

// Defined here because unique_ptr needs Impl complete to delete it.
Server::~Server() = default;

std::optional<std::string> Server::Listen(const std::string& address) { return impl_->Listen(address); }

int Server::Port() const { return impl_->Port(); }

std::size_t Server::HeadBytesMost() const { return impl_->HeadBytesMost(); }

void Server::Serve() { impl_->Serve(); }

void Server::Stop() { impl_->Stop(); }

}  // namespace bridge
