// The label encoder alone, drawn in a real browser's canvas: for the bench and the label drawing tests.
import * as devices from "../../web/devices";
import { drawLabelCases, labelCaseFindings } from "./labels-cases";

const harness = { ...devices, drawLabelCases: () => drawLabelCases(devices), labelCaseFindings };
export type LabelsHarness = typeof harness;

(window as unknown as { labelsHarness: LabelsHarness }).labelsHarness = harness;
