// Type declarations of Porthole's client library.

export type TransportKind = 'websocket' | 'http' | 'image';

export type ErrorCodeValue =
  | 'timeout'
  | 'transport-closed'
  | 'closed'
  | 'no-service'
  | 'local-network-access'
  | 'service-error'
  | 'bad-argument';

export declare const ErrorCode: Readonly<{
  Timeout: 'timeout';
  TransportClosed: 'transport-closed';
  Closed: 'closed';
  NoService: 'no-service';
  LocalNetworkAccess: 'local-network-access';
  ServiceError: 'service-error';
  BadArgument: 'bad-argument';
}>;

export declare class PortholeError extends Error {
  readonly name: 'PortholeError';
  readonly code: ErrorCodeValue;
  /** For 'service-error': the reply's own codes and the reply itself. */
  readonly errorCode?: number;
  readonly errorModule?: number | string;
  readonly reply?: Record<string, unknown> | string;
  /** For 'local-network-access': the browser's permission state. */
  readonly permissionState?: 'granted' | 'prompt' | 'denied' | null;
  constructor(code: ErrorCodeValue, message: string, details?: Record<string, unknown>);
}

export interface PortRange {
  /** First port of the range (default 33686). */
  portStart?: number;
  /** Port after the last one of the range (default 33696). */
  portEnd?: number;
}

export interface ConnectOptions extends PortRange {
  /** 'auto' tries WebSocket, then HTTP with long polling, then images. */
  transport?: TransportKind | 'auto';
  /** Time for a request's answer, in ms (default 10000). */
  timeoutMs?: number;
  /** Time for one port's answer while scanning, in ms (default 3000). */
  openTimeoutMs?: number;
  /** Reconnect when the connection is lost (default true). */
  reconnect?: boolean;
  /** Longest wait between two reconnection attempts, in ms (default 10000). */
  maxReconnectDelayMs?: number;
}

export interface FindPortOptions extends PortRange {
  user: string;
  challenge: string;
  iterations: number;
  random: number;
  transport?: TransportKind | 'auto';
  openTimeoutMs?: number;
}

export interface Reply {
  errorCode?: number;
  errorModule?: number | string;
  sequence?: string;
  uuid?: string;
  [key: string]: unknown;
}

export interface Notification {
  cmd: string;
  uuid?: string;
  [key: string]: unknown;
}

export interface WindowRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PluginColor {
  backgroundColor?: string;
  subBackgroundColor?: string;
  borderColor?: string;
  selectBorderColor?: string;
}

/** Where the pictures appear: a native window over the browser, or the page. */
export type Render = 'auto' | 'native' | 'page';
/** How a page-rendered sub-window's stream reaches the page. */
export type Delivery = 'webrtc' | 'mse';

/** Codes of page rendering: replies' and stream events' errorCode, and the codes of the service's delivery errors. */
export declare const PageCode: Readonly<{
  /** Delivery error: a GStreamer element the delivery needs is not installed. */
  MissingElement: 14;
  /** Reply: the player is rendered natively; the call is for page-rendered players. */
  NotPageRendered: 24;
  /** Reply, delivery error: the limit of simultaneous transcodes is reached. */
  TooManyTranscodes: 25;
  /** Reply: no delivery of the player with that session or token. */
  UnknownDelivery: 26;
  /** Delivery error: the delivery's pipeline failed. */
  DeliveryFailed: 107;
  /**
   * Stream event: WebRTC failed in the page (ICE, DTLS), is off, the browser
   * found no ICE candidate of its own within 0.5 s (or by the end of its
   * gathering), ICE did not connect within 5 s, or no picture came within
   * 10 s of connecting.
   */
  WebRtcFailed: 110;
  /** Stream event, delivery error: the browser cannot decode the delivered stream (the service knows no codec it decodes). */
  PageNoDecoder: 111;
  /**
   * Stream event: MSE refused the stream, the media socket failed, closed with
   * a code other than 1000 (1008: the service refused it), did not open within
   * 5 s, or no picture came within 10 s of its opening.
   */
  MseFailed: 112;
  /** window.createWnd: native rendering is impossible here (the reply's "message" says why). */
  NativeImpossible: 5002;
}>;

/** One sub-window's delivery in a page-rendered player. */
export interface DeliveryState {
  delivery: Delivery;
  session: string;
  /**
   * 'connecting' until the first picture is shown (within bounded times, see
   * PageCode); 'failed' after a failure of the page's (110, 111, 112) or of the
   * service's (its delivery error: 14, 25, 107, 111, or another code), with
   * code and message.
   */
  state: 'connecting' | 'shown' | 'failed';
  code?: number;
  message?: string;
}

export interface PlayerOptions {
  /** 'auto' (default): native where the service can lay a window over the browser, the page otherwise. */
  render?: Render;
  /**
   * Force one delivery for a page-rendered player: no fallback to the other.
   * Default: the one the browser decodes H.264 by (WebRTC, else MSE), then
   * the other after a failure.
   */
  delivery?: Delivery;
  /** Told of every change of a sub-window's delivery (null: it ended). */
  onDelivery?: (wndIndex: number, state: DeliveryState | null) => void;
  /** Colours of the plugin window, six hex digits each. */
  pluginColor?: PluginColor;
  /** Make the plugin window a child of the browser window (default true). */
  embed?: boolean;
  /** Window class of the browser window (default 'Chrome'). */
  className?: string;
  /** The element's rectangle as Porthole takes it (default: windowRect). */
  toWindowRect?: (element: Element) => WindowRect;
}

export interface RequestOptions {
  timeoutMs?: number;
}

export declare class Player {
  readonly client: Client;
  readonly element: Element;
  readonly destroyed: boolean;
  /** 'native' or 'page', as the service's reply to window.createWnd chose. */
  readonly render: 'native' | 'page';
  /** The delivery of a page-rendered player's streams (forced, else the service's, else the one the page started with); null when native. */
  readonly delivery: Delivery | null;
  /** One sub-window's delivery now; null when nothing is delivered to it (or native). */
  deliveryOf(wndIndex: number): DeliveryState | null;
  play(url: string, args?: Record<string, unknown>): Promise<Reply | null>;
  stop(args?: Record<string, unknown>): Promise<Reply | null>;
  capture(args?: Record<string, unknown>): Promise<Reply | null>;
  startRecording(args?: Record<string, unknown>): Promise<Reply | null>;
  stopRecording(args?: Record<string, unknown>): Promise<Reply | null>;
  setLayout(layout: number | number[][]): Promise<Reply | null>;
  /** Natively "video.fullScreen"; in the page the Fullscreen API on the element (resolves to null). */
  fullScreen(args?: Record<string, unknown>): Promise<Reply | null>;
  addOverlay(element: Element, options?: { round?: number }): Promise<void>;
  removeOverlay(element: Element): Promise<void>;
  destroy(): Promise<void>;
}

export type LifecycleEvent = 'disconnected' | 'reconnected';

export declare class Client {
  readonly uuid: string;
  readonly port: number;
  readonly transport: TransportKind;
  readonly closed: boolean;
  request(cmd: string, args?: Record<string, unknown>, options?: RequestOptions): Promise<Reply | null>;
  on(name: LifecycleEvent, handler: (event: { uuid: string; port?: number; transport?: TransportKind }) => void): this;
  on(name: string, handler: (message: Notification) => void): this;
  off(name: string, handler: (...args: any[]) => void): this;
  createPlayer(element: Element, options?: PlayerOptions): Promise<Player>;
  close(): Promise<void>;
}

export declare function connect(options?: ConnectOptions): Promise<Client>;
export declare function findPort(options: FindPortOptions): Promise<number>;
export declare function sessionDigest(values: { user: string; challenge: string; iterations: number; random: number }): Promise<string>;
export declare function windowRect(element: Element, view?: Window): WindowRect;
/** Where the page takes its viewport to lie in the browser window (device pixels), with its exact size: sent as createWnd's and setWndGeometry's "viewport". */
export interface PageViewport extends WindowRect {
  /** Chromium's outer size of the window, in device-independent pixels; not from Firefox. */
  outerWidth?: number;
  outerHeight?: number;
  /** The page's devicePixelRatio, with the outer size. */
  devicePixelRatio?: number;
}
export declare function viewportInWindow(view?: Window): PageViewport;
export declare function localNetworkAccessState(nav?: Navigator): Promise<'granted' | 'prompt' | 'denied' | null>;
