// The label encoder alone, drawn in a real browser's canvas: for the bench and the label drawing tests.
import * as devices from "../../web/devices";

const harness = { ...devices };
export type LabelsHarness = typeof harness;

(window as unknown as { labelsHarness: LabelsHarness }).labelsHarness = harness;
