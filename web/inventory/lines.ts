// The lines of the receiving and adjustment drafts, and the checks every such line goes through first.
import { baseMilli, parseQuantity } from "./entry";

export interface DraftUnit {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base?: boolean | number;
}

/** A line as a stock page holds it: the fields are the texts as typed. */
export interface DraftLine {
  key: string;
  storeProductId: string;
  name: string;
  units: readonly DraftUnit[];
  unitId: string;
  quantity: string;
  cost: string;
}

export interface DocumentProblem<Code extends string> {
  code: Code;
  lineKey?: string;
}

/** A line whose unit was found, with its typed quantity read: null when it does not parse. */
export interface ReadLine {
  key: string;
  storeProductId: string;
  productName: string;
  unitId: string;
  unitName: string;
  quantityMilli: number | null;
  /** Thousandths of the base unit; 0 when the quantity does not parse. */
  baseMilli: number;
}

/**
 * Checks a draft: no lines, then the document's own `first` problems, then each line's; a line whose unit
 * is gone is marked, and the others go to `check`, which marks what else is wrong or returns the line.
 */
export function validateLines<Draft extends DraftLine, Code extends string, Line>(
  draft: readonly Draft[],
  first: readonly Code[],
  check: (line: Draft, read: ReadLine, problem: (code: Code) => void) => Line | null,
): { lines: Line[]; problems: DocumentProblem<Code | "NO_LINES" | "NO_UNIT">[] } {
  const problems: DocumentProblem<Code | "NO_LINES" | "NO_UNIT">[] = [];
  const lines: Line[] = [];
  if (draft.length === 0) problems.push({ code: "NO_LINES" });
  for (const code of first) problems.push({ code });
  for (const line of draft) {
    const problem = (code: Code | "NO_UNIT") => problems.push({ code, lineKey: line.key });
    const unit = line.units.find((u) => u.id === line.unitId);
    if (!unit) {
      problem("NO_UNIT");
      continue;
    }
    const quantityMilli = parseQuantity(line.quantity);
    const read: ReadLine = {
      key: line.key,
      storeProductId: line.storeProductId,
      productName: line.name,
      unitId: unit.id,
      unitName: unit.name,
      quantityMilli,
      baseMilli: quantityMilli === null ? 0 : baseMilli(quantityMilli, unit.conversion_to_base_milli),
    };
    const checked = check(line, read, problem);
    if (checked !== null) lines.push(checked);
  }
  return { lines, problems };
}
