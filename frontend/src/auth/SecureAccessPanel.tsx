import { motion } from 'motion/react';
import { GlowBorder } from '../ui/GlowBorder';
import { AmbientGlow } from './AmbientGlow';

export function SecureAccessPanel() {
  return (
    <div className="absolute inset-0 flex items-center justify-center overflow-hidden" data-testid="secure-access">
      <AmbientGlow color="primary" position="top-left" animation="float" size="80%" blur={120} opacity={0.4} />
      <AmbientGlow color="accent" position="bottom-right" animation="breathe" size="80%" blur={120} opacity={0.35} />
      <div aria-hidden className="secure-ring-a absolute h-[400px] w-[400px] rounded-full border border-white/10" />
      <div aria-hidden className="secure-ring-b absolute h-[300px] w-[300px] rounded-full border border-dashed border-white/15" />
      <motion.div
        className="relative flex flex-col items-center gap-5 text-center text-white"
        initial={{ opacity: 0, y: 8 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ delay: 0.5, duration: 0.8 }}
      >
        <GlowBorder animated animation="rotate" radius={20}>
          <div className="flex h-20 w-20 items-center justify-center rounded-[19px] bg-black/80">
            <img src="/app-icon.png" width={48} height={48} alt="" className="h-12 w-12" />
          </div>
        </GlowBorder>
        <div>
          <h2 className="text-2xl font-semibold">Secure Access</h2>
          <p className="mt-2 text-sm text-white/60">Your privacy, protected on every network.</p>
        </div>
      </motion.div>
    </div>
  );
}
