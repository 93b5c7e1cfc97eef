#include "bridge/api.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "bridge/text.hpp"

namespace bridge {

namespace {

Reply plainText(int status, std::string text) {
  // As the page server answers: a line of text the browser must not sniff.
  return Reply{.status = status,
               .contentType = "text/plain; charset=utf-8",
               .body = std::move(text) + "\n",
               .headers = {{"X-Content-Type-Options", "nosniff"}}};
}

}  // namespace

Request::Request(std::string method, std::string path, Fields query, Fields headers,
                 BodyReader reader)
    : method_(std::move(method)),
      path_(std::move(path)),
      query_(std::move(query)),
      headers_(std::move(headers)),
      reader_(std::move(reader)) {}

std::optional<std::string> Request::Query(std::string_view name) const {
  for (const auto& [key, value] : query_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualNoCase(key, name)) return value;
  }
  return std::nullopt;
}

const Body& Request::ReadBody() {
  if (!body_) body_ = reader_ ? reader_(bodyLimit_) : Body{};
  return *body_;
}

Reply jsonBytes(int status, std::string json) {
  return Reply{.status = status,
               .contentType = "application/json",
               .body = std::move(json),
               .headers = {{"Cache-Control", "no-store"}}};
}

Reply writeJSON(int status, std::string_view json) {
  std::string text(json);
  text += '\n';
  return jsonBytes(status, std::move(text));
}

Reply writeError(int status, std::string_view sentence) {
  // A sentence may quote what a client sent; bytes that aren't UTF-8 become
  // U+FFFD rather than making the reply unwritable.
  const nlohmann::json value = {{"error", std::string(sentence)}};
  return writeJSON(status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply notFound() { return plainText(404, "404 page not found"); }

std::optional<std::string> FirstJSONValue(std::string_view bytes) {
  nlohmann::json value;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value, false);
  // Not strict: the parser stops after the first value.
  if (!nlohmann::json::sax_parse(bytes, &builder, nlohmann::json::input_format_t::json, false) ||
      builder.is_errored()) {
    return std::nullopt;
  }
  return value.dump();
}

void Router::Handle(std::string_view method, std::string path, Handler handler,
                    std::size_t bodyLimit) {
  routes_[std::move(path)].insert_or_assign(std::string(method),
                                            Route{std::move(handler), bodyLimit});
}

void Router::Get(std::string path, Handler handler) {
  Handle("GET", std::move(path), std::move(handler));
}

void Router::Post(std::string path, Handler handler, std::size_t bodyLimit) {
  Handle("POST", std::move(path), std::move(handler), bodyLimit);
}

void Router::Put(std::string path, Handler handler, std::size_t bodyLimit) {
  Handle("PUT", std::move(path), std::move(handler), bodyLimit);
}

void Router::Delete(std::string path, Handler handler) {
  Handle("DELETE", std::move(path), std::move(handler));
}

void Router::SetPageFiles(Handler handler) { pageFiles_ = std::move(handler); }

const Router::Route* Router::find(std::string_view method, std::string_view path) const {
  const auto atPath = routes_.find(path);
  if (atPath == routes_.end()) return nullptr;
  const auto route = atPath->second.find(method == "HEAD" ? "GET" : method);
  return route == atPath->second.end() ? nullptr : &route->second;
}

std::size_t Router::BodyLimit(std::string_view method, std::string_view path) const {
  const Route* route = find(method, path);
  return route ? route->bodyLimit : 0;
}

std::string Router::allowed(std::string_view path) const {
  std::set<std::string> methods;
  if (const auto atPath = routes_.find(path); atPath != routes_.end()) {
    for (const auto& [method, route] : atPath->second) methods.insert(method);
  }
  if (pageFiles_) methods.insert("GET");
  if (methods.contains("GET")) methods.insert("HEAD");
  std::string list;
  for (const auto& method : methods) {
    if (!list.empty()) list += ", ";
    list += method;
  }
  return list;
}

Reply Router::Dispatch(Request& request) const {
  const std::string& method = request.Method();
  if (const Route* route = find(method, request.Path())) {
    request.bodyLimit_ = route->bodyLimit;
    return route->handler(request);
  }
  const bool pageMethod = method == "GET" || method == "HEAD";
  if (pageMethod && pageFiles_) return pageFiles_(request);
  if (pageFiles_ || routes_.contains(request.Path())) {
    Reply reply = plainText(405, "Method Not Allowed");
    reply.headers.emplace_back("Allow", allowed(request.Path()));
    return reply;
  }
  return notFound();
}

}  // namespace bridge
