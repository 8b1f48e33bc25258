export type PreviewProps = {
  skin?: string | null;
  slim?: boolean;
  cape?: string | null;
  capeFrames?: string[];
  hat?: string | null;
  accessory?: string | null;
  pet?: string | null;
  pose?: string;
  back?: boolean;
  zoomable?: boolean;
};
