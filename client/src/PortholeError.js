// The one error type of the client. `code` says what went wrong:
//   'timeout'            no reply within the request's time
//   'transport-closed'   the connection to Porthole ended before the reply
//   'closed'             the client was closed
//   'no-service'         no Porthole answered in the port range
//   'local-network-access' the browser does not let this page reach the
//                        loopback (Chrome's Local Network Access)
//   'service-error'      Porthole answered with a non-zero errorCode
//                        (`errorCode`, `errorModule` and `reply` say which)
//   'bad-argument'       the call itself was wrong
export class PortholeError extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.name = 'PortholeError';
    this.code = code;
    Object.assign(this, details);
  }
}

export const ErrorCode = Object.freeze({
  Timeout: 'timeout',
  TransportClosed: 'transport-closed',
  Closed: 'closed',
  NoService: 'no-service',
  LocalNetworkAccess: 'local-network-access',
  ServiceError: 'service-error',
  BadArgument: 'bad-argument',
});
