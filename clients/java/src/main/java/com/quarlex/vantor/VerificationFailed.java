package com.quarlex.vantor;

import java.util.Map;

/** What the journal holds does not meet what {@link Vantor#verify} asked for. */
public class VerificationFailed extends AssertionError {
  private static final long serialVersionUID = 1L;
  private final Map<String, Object> result;

  public VerificationFailed(Map<String, Object> result) {
    super(result.get("reason") == null ? "verification failed" : String.valueOf(result.get("reason")));
    this.result = result;
  }

  /** The answer of the verify route: ok, count, entries and reason. */
  public Map<String, Object> result() {
    return result;
  }
}
