#pragma once

// A DNS-SD stand-in on loopback for the bridge browser's tests: it answers
// every query with the records the test gives it, of the type asked for.
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <string>
#include <vector>

#include "app/laser/bridge/mdns.hpp"

namespace app_testing {

class MdnsResponder {
 public:
  MdnsResponder() {
    socket.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
      while (socket.hasPendingDatagrams()) {
        QNetworkDatagram query = socket.receiveDatagram();
        QByteArray data = query.data();
        auto message = mdns::decode(std::vector<std::uint8_t>(data.begin(), data.end()));
        if (!message || message->questions.empty()) continue;
        questions.push_back(message->questions.front());
        mdns::Message reply;
        reply.response = true;
        for (const mdns::Record& record : records)
          if (record.type == message->questions.front().type) reply.answers.push_back(record);
        if (reply.answers.empty()) continue;
        auto bytes = mdns::encode(reply);
        socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                             query.senderAddress(), static_cast<quint16>(query.senderPort()));
      }
    });
  }
  QUdpSocket socket;
  std::vector<mdns::Record> records;
  std::vector<mdns::Question> questions;
};

// A bridge's announcement: its instance name under the service.
inline mdns::Record bridgePointer(const std::string& instance) {
  return {"_morv._tcp.local", static_cast<std::uint16_t>(mdns::RecordType::ptr), 120, instance, 0, {}};
}

}  // namespace app_testing
