// The single translation unit that holds the compiled implementation of Asio's TLS streams.
#include <boost/asio/ssl/impl/src.hpp>
