// The single translation unit that holds the compiled Asio and Beast implementations.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
