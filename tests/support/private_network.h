#pragma once
// A network of the test's own: while one of these lives, this thread (and every program it
// starts) is in a fresh network namespace with only the loopback interface, up. Programs
// listening on the protocol's fixed ports of any 127.x address then meet no other test or
// program on the machine. Needs the right to create namespaces (root, or CAP_SYS_ADMIN);
// ok() says whether it was granted. The thread is back in its former network when the
// object goes.
namespace vantor::test {

class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool ok() const { return ok_; }

 private:
  int former_ = -1;  // the former namespace, to go back to
  bool ok_ = false;
};

}  // namespace vantor::test
