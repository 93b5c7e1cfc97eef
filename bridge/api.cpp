/*
 * Routes HTTP requests by method and exact path, and builds the JSON and plain-text replies.
 * Routes are registered first; Dispatch then looks one up, hands its body limit to the request and
 * runs the handler. The body is read only when a handler asks for it, which is why the limit has
 * to be in place before the handler starts. JSON input goes through a builder driven by the
 * parser's events, so that reading can end after the first value.
 */
#include "bridge/api.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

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

using Json = nlohmann::json;

// Builds the value the parser reads, as the library's own parse does: a key
// that comes twice keeps its last value. The library's builder is not part of
// its published interface, so it is written out here.
class ValueBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit ValueBuilder(Json& root) : root_(root) {}

  bool Failed() const { return failed_; }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override {
    // The new container is placed in its parent first and then filled where it stands, so closing
    // it only takes its pointer off the stack.
    open_.push_back(place(Json::object()));
    return true;
  }
  bool key(string_t& name) override {
    // Creates the member as null, or finds the one a repeated key made before. The value that
    // follows overwrites it whole: {"a":1,"a":2} ends with a = 2.
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    failed_ = true;
    // Returning false makes the parser stop; the flag lets the caller tell that the value is
    // incomplete.
    return false;
  }

 private:
  // Puts a value where the parser stands: the root, the end of the open
  // array, or the member whose key came last.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      // The address is taken after push_back, since growing the array may move its elements.
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  Json& root_;
  // The containers being filled, outermost first. The pointers hold because a parent receives no
  // new element until the child on top of it is closed.
  std::vector<Json*> open_;
  // A nested object may overwrite this, which does no harm: in {"a":{"b":1},"c":2} the key c sets
  // it again before 2 arrives.
  Json* member_ = nullptr;
  bool failed_ = false;
};

}  // namespace

Request::Request(std::string method, std::string path, Fields query, Fields headers,
                 BodyReader reader, GoneCheck gone)
    : method_(std::move(method)),
      path_(std::move(path)),
      query_(std::move(query)),
      headers_(std::move(headers)),
      reader_(std::move(reader)),
      gone_(std::move(gone)) {}

// Names are compared exactly and the first match wins, so a=1&a=2 gives "1". A parameter that is
// present but empty gives an empty string, not nullopt.
std::optional<std::string> Request::Query(std::string_view name) const {
  for (const auto& [key, value] : query_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// As Query, except that the case of the name doesn't matter.
std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualNoCase(key, name)) return value;
  }
  return std::nullopt;
}

const Body& Request::ReadBody() {
  // The reader runs once, with the limit in force at that moment; later calls return the kept
  // body. A request without a reader has an empty one.
  if (!body_) body_ = reader_ ? reader_(bodyLimit_) : Body{};
  return *body_;
}

// Sends the text as it is; JSONReply is the variant that ends it with a newline.
Reply JSONBytes(int status, std::string json) {
  return Reply{.status = status,
               .contentType = "application/json",
               .body = std::move(json),
               .headers = {{"Cache-Control", "no-store"}}};
}

Reply JSONReply(int status, std::string_view json) {
  std::string text(json);
  text += '\n';
  return JSONBytes(status, std::move(text));
}

Reply ErrorReply(int status, std::string_view sentence) {
  // A sentence may quote what a client sent; bytes that aren't UTF-8 become
  // U+FFFD rather than making the reply unwritable.
  const nlohmann::json value = {{"error", std::string(sentence)}};
  return JSONReply(status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply NotFoundReply() { return plainText(404, "404 page not found"); }

std::optional<nlohmann::json> FirstJSONValue(std::string_view bytes) {
  nlohmann::json value;
  ValueBuilder builder(value);
  // Not strict: the parser stops after the first value.
  if (!nlohmann::json::sax_parse(bytes, &builder, nlohmann::json::input_format_t::json, false) ||
      builder.Failed()) {
    return std::nullopt;
  }
  return value;
}

void Router::Handle(std::string_view method, std::string path, Handler handler,
                    std::size_t bodyLimit) {
  // Registering the same method and path again replaces both the handler and the limit.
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
  // HEAD is answered by the GET route, so it needs no registration of its own. The request keeps
  // its method, and the handler can still see that it was HEAD.
  const auto route = atPath->second.find(method == "HEAD" ? "GET" : method);
  return route == atPath->second.end() ? nullptr : &route->second;
}

// Gives 0 when no route matches, including paths that the page files would serve.
std::size_t Router::BodyLimit(std::string_view method, std::string_view path) const {
  const Route* route = find(method, path);
  return route ? route->bodyLimit : 0;
}

std::string Router::allowed(std::string_view path) const {
  std::set<std::string> methods;
  if (const auto atPath = routes_.find(path); atPath != routes_.end()) {
    for (const auto& [method, route] : atPath->second) methods.insert(method);
  }
  // The page handler takes GET for any path, so a path with just a POST route lists "GET, HEAD,
  // POST" when page files are set. The set keeps the names sorted and free of duplicates.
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
  // Comes after the routes, so a registered GET route wins over a page file, while a GET for a
  // path that has only a POST route goes to the page files.
  if (pageMethod && pageFiles_) return pageFiles_(request);
  // With page files set, every path can be fetched by GET, so another method gets 405 even on an
  // unknown path. Without them, 405 is for paths that have some route and the rest get 404.
  if (pageFiles_ || routes_.contains(request.Path())) {
    Reply reply = plainText(405, "Method Not Allowed");
    reply.headers.emplace_back("Allow", allowed(request.Path()));
    return reply;
  }
  return NotFoundReply();
}

}  // namespace bridge
