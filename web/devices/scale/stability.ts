// Deciding when a weight has settled, for scales whose lines do not say.
import type { ScaleReading } from "./parser";

export const settleToleranceMilliKg = 5;
export const settleHoldMs = 700;

export class StabilityTracker {
  private anchor: { milliKg: number; at: number } | null = null;

  feed(reading: ScaleReading, now: number): boolean {
    if (reading.stable !== null) {
      this.anchor = null;
      return reading.stable;
    }
    if (!this.anchor || Math.abs(reading.milliKg - this.anchor.milliKg) > settleToleranceMilliKg) {
      this.anchor = { milliKg: reading.milliKg, at: now };
      return false;
    }
    return now - this.anchor.at >= settleHoldMs;
  }

  reset(): void {
    this.anchor = null;
  }
}
