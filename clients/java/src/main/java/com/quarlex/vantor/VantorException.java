package com.quarlex.vantor;

import java.util.Map;

/** An answer of the API other than success: its status and its error text. */
public class VantorException extends RuntimeException {
  private static final long serialVersionUID = 1L;
  private final int status;
  private final String error;
  private final Map<String, Object> body;

  public VantorException(int status, String error, Map<String, Object> body) {
    super(status + ": " + error);
    this.status = status;
    this.error = error;
    this.body = body == null ? Map.of() : body;
  }

  public int status() {
    return status;
  }

  public String error() {
    return error;
  }

  /** The whole answer. */
  public Map<String, Object> body() {
    return body;
  }
}
