package com.quarlex.vantor;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.function.Predicate;

/**
 * A POS on a plain socket, enough to log on, authorise a sale, read it and clear it. A
 * frame is SOH, "0000", the XOR checksum of the body and the body's 16-bit length in
 * nibble characters (0x30 + a nibble, high nibble first), STX, the body in nibble
 * characters, ETX; a body is APC, code, subcode and the request's data.
 */
final class TestPos implements AutoCloseable {
  private static final int SOH = 0x01, STX = 0x02, ETX = 0x03;
  private final Socket socket;
  private final InputStream in;
  private final ByteArrayOutputStream pending = new ByteArrayOutputStream();
  private final List<byte[]> bodies = new ArrayList<>();

  TestPos(InetSocketAddress endpoint) throws IOException {
    socket = new Socket();
    socket.connect(endpoint, 10000);
    socket.setTcpNoDelay(true);
    in = socket.getInputStream();
  }

  private static void nibbles(ByteArrayOutputStream out, int value, int count) {
    for (int i = count - 1; i >= 0; i--) out.write(0x30 + ((value >> (4 * i)) & 0x0F));
  }

  static byte[] encodeFrame(byte[] body) {
    int checksum = 0;
    for (byte b : body) checksum ^= b & 0xFF;
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.write(SOH);
    out.writeBytes("0000".getBytes());
    nibbles(out, checksum, 2);
    nibbles(out, body.length, 4);
    out.write(STX);
    for (byte b : body) nibbles(out, b & 0xFF, 2);
    out.write(ETX);
    return out.toByteArray();
  }

  static byte[] decodeBody(byte[] frame) {
    byte[] body = new byte[(frame.length - 14) / 2];
    for (int i = 0; i < body.length; i++)
      body[i] = (byte) (((frame[12 + 2 * i] - 0x30) << 4) | ((frame[13 + 2 * i] - 0x30) & 0x0F));
    return body;
  }

  static int bcd(int value) {
    return (value / 10) << 4 | value % 10;
  }

  private static byte[] bytes(int... values) {
    byte[] out = new byte[values.length];
    for (int i = 0; i < values.length; i++) out[i] = (byte) values[i];
    return out;
  }

  void send(byte[] body) {
    try {
      socket.getOutputStream().write(encodeFrame(body));
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** The first body received (now or before, not yet taken) that the test holds for. */
  byte[] waitFor(Predicate<byte[]> test, String what) {
    long deadline = System.currentTimeMillis() + 10000;
    try {
      while (true) {
        for (int i = 0; i < bodies.size(); i++) {
          if (test.test(bodies.get(i))) {
            byte[] found = bodies.get(i);
            bodies.subList(0, i + 1).clear();
            return found;
          }
        }
        long left = deadline - System.currentTimeMillis();
        if (left <= 0) throw new AssertionError("POS: no " + what + "; received " + received());
        socket.setSoTimeout((int) left);
        byte[] chunk = new byte[65536];
        int n;
        try {
          n = in.read(chunk);
        } catch (SocketTimeoutException e) {
          continue;
        }
        if (n < 0) throw new AssertionError("POS: closed while waiting for " + what);
        for (int i = 0; i < n; i++) {
          pending.write(chunk[i]);
          if (chunk[i] == ETX) {
            byte[] frame = pending.toByteArray();
            pending.reset();
            if (frame.length > 13) bodies.add(decodeBody(frame));
          }
        }
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  private String received() {
    List<String> out = new ArrayList<>();
    for (byte[] b : bodies) out.add(HexFormat.ofDelimiter(" ").formatHex(b));
    return out.toString();
  }

  private static Predicate<byte[]> reply(int code) {
    return b -> b.length > 1 && (b[1] & 0xFF) == code;
  }

  /** Logon with APC 2 and UNSO_FPSTA_1: the status and the sales come to this POS. */
  void logOn() {
    byte[] text = "UNSO_FPSTA_1".getBytes();
    ByteArrayOutputStream body = new ByteArrayOutputStream();
    body.writeBytes(bytes(0x02, 0x01, 0x00, text.length));
    body.writeBytes(text);
    send(body.toByteArray());
    waitFor(reply(0x81), "logon reply");
  }

  void authoriseVolume(int fp, int hundredths) {
    send(bytes(0x02, 0x24, 0x01, bcd(fp), 0x03, 0x01, bcd(hundredths / 10000 % 100), bcd(hundredths / 100 % 100),
        bcd(hundredths % 100)));
    waitFor(reply(0xA4), "authorise reply");
  }

  byte[] lockAndRead(int fp, int trans, int pos) {
    send(bytes(0x02, 0x2E, 0x00, bcd(fp), bcd(trans / 100), bcd(trans % 100), bcd(pos), 0x00));
    return waitFor(reply(0xAE), "read reply");
  }

  void clear(int fp, int trans, int pos) {
    send(bytes(0x02, 0x31, 0x00, bcd(fp), bcd(pos), bcd(trans / 100), bcd(trans % 100)));
    waitFor(reply(0xB1), "clear reply");
  }

  @Override
  public void close() throws IOException {
    socket.close();
  }
}
